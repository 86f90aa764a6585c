#include "vexa-server/src/api/tags_api.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::server::api {
namespace {

using model::TagDef;

// The answer text of `write` inside one object.
template <typename F>
std::string answer(F write) {
  std::string out;
  core::json::TextWriter w(out, core::json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  write(w);
  w.end_object();
  return out;
}

TEST(TagListing, AllowedPollIntervals) {
  EXPECT_EQ(answer([](core::json::Sink& w) { serialize_allowed_poll_intervals(w, model::kAllowedPollIntervalsMs); }),
            R"({"allowed_poll_intervals_ms":[100,500,1000,2000,5000,10000]})");
}

TEST(TagWriteResult, CreateAndRenameAnswers) {
  TagDef t;
  t.name = "T1";
  t.initial_value = model::PointValue(true);
  const TagWriteResult created{t, {}, 0};
  EXPECT_EQ(created.serialize(),
            R"({"tag":{"name":"T1","desc":"","group":"默认分组","kind":"io","data_type":"float",)"
            R"("access":"read_only","unit":"","scale":1.0,"offset":0.0,"channel_id":"","device":"","address":"",)"
            R"("poll_interval_ms":1000,"collect_mode":"auto","expression":"","initial_value":true},)"
            R"("touched_screens":[],"touched_alarms":0})");
  const TagWriteResult rename{t, {"s1", "s2"}, 3};
  const std::string renamed = rename.serialize();
  EXPECT_TRUE(renamed.ends_with(R"(,"touched_screens":["s1","s2"],"touched_alarms":3})")) << renamed;
}

}  // namespace
}  // namespace vexa::server::api
