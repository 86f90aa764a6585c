/*
 * Fixes the words that stand for the enumerators in JSON. The writers are checked through compact
 * JSON text, and the reader is checked by turning a word back into its enumerator. A changed word
 * or a shifted position in a word table shows up as a differing string.
 */
#include "vexa-model/src/enum_words.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::model {
namespace {

TEST(EnumWords, EachPositionGivesItsWord) {
  EXPECT_EQ(json::to_compact(json::Value(json::Array{
                collect_mode_to_value(CollectMode::kAuto), collect_mode_to_value(CollectMode::kProactive),
                collect_mode_to_value(CollectMode::kReactive), collect_mode_to_value(CollectMode::kOnDemand)})),
            R"(["auto","proactive","reactive","on_demand"])");
  EXPECT_EQ(json::to_compact(json::Value(json::Array{channel_kind_to_value(ChannelKind::kSim),
                                                     channel_kind_to_value(ChannelKind::kZentra),
                                                     channel_kind_to_value(ChannelKind::kPluginDriver)})),
            R"(["sim","zentra","plugin_driver"])");
  EXPECT_EQ(json::to_compact(json::Value(
                json::Array{data_type_to_value(TagDataType::kFloat), data_type_to_value(TagDataType::kInt),
                            data_type_to_value(TagDataType::kBool), data_type_to_value(TagDataType::kString)})),
            R"(["float","int","bool","string"])");
}

TEST(EnumWords, PollIntervalsAreAscendingNumbers) {
  // The text comparison pins the order as well as the numbers, and shows them written as integers.
  EXPECT_EQ(json::to_compact(allowed_poll_intervals_value()), "[100,500,1000,2000,5000,10000]");
}

TEST(EnumWords, ChannelKindFieldReplacesAnEarlierKind) {
  json::Object o;
  o.insert_or_assign("kind", json::Value("old"));
  o.insert_or_assign("id", json::Value("c1"));
  // The second write to "kind" must replace "old" rather than add another member. The result lists
  // "id" first although it was inserted last, since the object keeps its keys sorted.
  serialize_channel_kind_field_value(o, ChannelKind::kZentra);
  EXPECT_EQ(json::to_compact(json::Value(o)), R"({"id":"c1","kind":"zentra"})");
}

TEST(EnumWords, RecordsReadAndWriteTheSameWords) {
  EXPECT_EQ(json::to_compact(ChannelKind::kPluginDriver), R"("plugin_driver")");
  // The inner quotes belong to the input: a JSON string is read here, not a bare word.
  auto m = json::read_text<CollectMode>(R"("on_demand")");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, CollectMode::kOnDemand);
}

}  // namespace
}  // namespace vexa::model
