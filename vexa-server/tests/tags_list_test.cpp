#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-server/tests/tags_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::testing {
namespace {

// The answer with what the clock decides blanked: every `updated_at`, and
// the values of the system tags (dates, times, channel latencies).
std::string masked(std::string body) {
  body = std::regex_replace(body, std::regex(R"("updated_at":"[^"]*")"), R"("updated_at":"*")");
  const auto from = body.find("\"system_tags\":");
  const auto to = body.find("\"channels\":", from);
  if (from == std::string::npos || to == std::string::npos) return body;
  const std::string system = std::regex_replace(
      body.substr(from, to - from), std::regex(R"("value":("[^"]*"|[^,"]+),"quality")"), R"("value":"*","quality")");
  return body.substr(0, from) + system + body.substr(to);
}

std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TagListEndpoint : public TagEndpoints {
 protected:
  // Puts in force a collect configuration of one driver channel "plc" of a
  // plug-in that is not installed.
  void use_driver_channel() {
    model::CollectConfig config;
    model::ChannelConfig plc;
    plc.id = "plc";
    plc.name = "一号 PLC";
    plc.kind = model::ChannelKind::kPluginDriver;
    plc.plugin_id = "modbus";
    plc.protocol = "modbus-tcp";
    config.channels.push_back(plc);
    auto normal = model::normalize_collect_config(std::move(config));
    ASSERT_TRUE(normal) << normal.error().fmt();
    app_.state.runtime->config.set(std::move(*normal));
  }
};

TEST_F(TagListEndpoint, MatchesTheGoldenAnswer) {
  // The values are those of the pass at start-up: the pass this listing
  // would wake must not move them.
  loop_.abort();
  const ClientResponse res = call("GET", "/api/tags");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  const std::string got = masked(res.body) + "\n";
  if (std::getenv("VEXA_WRITE_GOLDEN") != nullptr) {
    std::ofstream(std::filesystem::path(VEXA_TEST_DATA_DIR) / "tags_list.json") << got;
  }
  EXPECT_EQ(got, golden("tags_list.json"));
}

TEST_F(TagListEndpoint, AnEmptyTableStillListsSystemTagsAndChannels) {
  ASSERT_TRUE(project::save_tags(store(), {}));
  const ClientResponse res = call("GET", "/api/tags");
  ASSERT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.starts_with(R"({"tags":[],"system_tags":[{"name":"System_Date",)")) << res.body.substr(0, 80);
  EXPECT_NE(res.body.find(R"("channels":[{"id":"default_sim",)"), std::string::npos);
  EXPECT_NE(res.body.find(R"("default_channel_id":"default_sim","groups":[],"summary":{"total":0,"used":0,)"
                          R"("unused":0,"io":0,"internal":0,"calc":0,)"),
            std::string::npos);
}

TEST_F(TagListEndpoint, UnreadableFilesFailOrAreLeftOut) {
  project::testing::write_file(project() / "history.json", "[");
  const ClientResponse without_history = call("GET", "/api/tags");
  ASSERT_EQ(without_history.status, 200);
  EXPECT_EQ(without_history.body.find("history_group"), std::string::npos);

  project::testing::write_file(project() / "alarms.json", "{");
  const ClientResponse broken = call("GET", "/api/tags");
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.starts_with(R"({"error":"解析报警规则 JSON 失败：)")) << broken.body;
}

TEST_F(TagListEndpoint, AHandEditIsSeenByTheNextListing) {
  const ClientResponse before = call("GET", "/api/tags");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body.find(R"("name":"HAND1")"), std::string::npos);

  // The table rewritten behind the store's back, and a screen that now binds
  // the new tag.
  auto table = *project::load_tags(store());
  table.push_back(tag("HAND1", "手工"));
  project::testing::write_file(project() / "tags.json", model::TagDef::write_pretty_list(table));
  namespace pt = project::testing;
  const model::Screen line = pt::screen("line-2", {pt::unit("p2", "出料泵", {pt::point("pv", "HAND1", "流量")})});
  project::testing::write_file(project() / "screens" / "line-2" / "screen.json", model::screen_file_text(line));

  const ClientResponse after = call("GET", "/api/tags");
  ASSERT_EQ(after.status, 200);
  const auto at = after.body.find(R"({"name":"HAND1",)");
  ASSERT_NE(at, std::string::npos) << after.body.substr(0, 200);
  const auto used = after.body.find(R"("used":)", at);
  ASSERT_NE(used, std::string::npos);
  EXPECT_EQ(after.body.substr(used, 11), R"("used":true)");
  EXPECT_NE(after.body.find(R"("summary":{"total":5,)"), std::string::npos);
}

TEST_F(TagListEndpoint, ADriverChannelWithoutItsPlugInHasNoHintAndIsOffline) {
  use_driver_channel();
  const ClientResponse res = call("GET", "/api/tags");
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find(R"("channels":[{"id":"plc","name":"一号 PLC","kind":"plugin_driver","protocol":"modbus-tcp",)"
                          R"("enabled":true,"online":false,"address_hint":""}],"default_channel_id":"plc",)"),
            std::string::npos)
      << res.body.substr(res.body.find("\"channels\""), 300);
}

// The live entry of `name` in a listing, from its name to its closing brace.
std::string live_entry(const std::string& body, const std::string& name) {
  const std::string head = R"("live":{"name":")" + name + '"';
  const auto from = body.find(head);
  if (from == std::string::npos) return "";
  return body.substr(from, body.find('}', from) - from + 1);
}

TEST_F(TagListEndpoint, EveryListingShowsTheValuesAndChannelsInForceWhenItIsAsked) {
  const auto put_free = [this](double value) {
    app_.state.runtime->live.update([value](collect::CollectState& s) {
      s.live["FREE"] = collect::LiveSample{"FREE", model::PointValue(value), model::Quality::kGood, "08:00:00", {}};
    });
  };
  put_free(7.5);
  const ClientResponse first = call("GET", "/api/tags");
  ASSERT_EQ(first.status, 200);
  EXPECT_TRUE(live_entry(first.body, "FREE")
                  .starts_with(R"("live":{"name":"FREE","value":7.5,"quality":"good","updated_at":"08:00:00",)"))
      << live_entry(first.body, "FREE");
  // The same values again: the same bytes (but for the simulated and the
  // calculated values, which follow the clock).
  const auto steady = [](const std::string& body) {
    return std::regex_replace(
        masked(body), std::regex(R"re("value":[^,]+,("quality":"[^"]*","updated_at":"\*","source":"(sim|calc)"))re"),
        R"("value":"*",$1)");
  };
  EXPECT_EQ(steady(call("GET", "/api/tags").body), steady(first.body));

  // A value that moved, in the same project.
  put_free(8.5);
  const ClientResponse moved = call("GET", "/api/tags");
  ASSERT_EQ(moved.status, 200);
  EXPECT_NE(live_entry(moved.body, "FREE").find(R"("value":8.5,)"), std::string::npos)
      << live_entry(moved.body, "FREE");

  // Another collect configuration in force, values unchanged.
  use_driver_channel();
  const ClientResponse other = call("GET", "/api/tags");
  ASSERT_EQ(other.status, 200);
  EXPECT_NE(other.body.find(R"("channels":[{"id":"plc",)"), std::string::npos);
  EXPECT_EQ(first.body.find(R"("channels":[{"id":"plc",)"), std::string::npos);
}

// A table large enough to be written in parts: every tag keeps its place
// and its own text, use and policy, and the counts add up over all parts.
TEST_F(TagListEndpoint, ALargeTableIsListedInItsOwnOrder) {
  constexpr int kTags = 9000;
  const std::set<std::size_t> bound = {7, 4321, 8999};
  std::vector<model::TagDef> table;
  for (int i = 0; i < kTags; ++i) {
    model::TagDef t = tag(fmt::format("T{}", i), fmt::format("区{}", i % 7),
                          i % 3 == 0 ? model::TagKind::kInternal : model::TagKind::kIo);
    t.desc = fmt::format("第{}号", i);
    if (i % 5 == 0) t.collect_mode = model::CollectMode::kProactive;
    table.push_back(std::move(t));
  }
  ASSERT_TRUE(project::save_tags(store(), table));
  // The order the store keeps them in.
  table = *project::load_tags(store());
  namespace pt = project::testing;
  std::vector<model::PointDef> points;
  for (const std::size_t i : bound) points.push_back(pt::point(fmt::format("p{}", i), table[i].name, "点"));
  ASSERT_TRUE(project::save_screen(store(), pt::screen("line-9", {pt::unit("u9", "泵", points)})));

  const ClientResponse res = call("GET", "/api/tags");
  ASSERT_EQ(res.status, 200);
  const auto body = core::json::parse_value(res.body);
  ASSERT_TRUE(body) << res.body.substr(0, 200);
  const auto& listed = body->find("tags")->as_array();
  ASSERT_EQ(listed.size(), table.size());
  int wrong = 0;
  for (std::size_t i = 0; i < listed.size() && wrong < 5; ++i) {
    const core::json::Value& got = listed[i];
    const model::TagDef& want = table[i];
    const std::string mode = got.find("collect_policy")->find("mode")->as_string();
    const bool right = got.find("name")->as_string() == want.name && got.find("desc")->as_string() == want.desc &&
                       got.find("group")->as_string() == want.group &&
                       got.find("live")->find("name")->as_string() == want.name &&
                       got.find("used")->as_bool() == bound.contains(i) &&
                       mode == (want.collect_mode == model::CollectMode::kProactive ? "proactive" : "auto");
    if (!right) ++wrong;
    EXPECT_TRUE(right) << "tag " << i << " (" << want.name << ") listed as " << got.find("name")->as_string() << ", "
                       << got.find("desc")->as_string() << ", mode " << mode;
  }
  const std::string summary = fmt::format(R"("summary":{{"total":{},"used":{},"unused":{},"io":{},"internal":{},)",
                                          kTags, bound.size(), kTags - bound.size(), kTags - kTags / 3, kTags / 3);
  EXPECT_NE(res.body.find(summary), std::string::npos) << res.body.substr(res.body.find("\"summary\""), 120);
  EXPECT_NE(res.body.find(R"("groups":["区0","区1","区2","区3","区4","区5","区6"],)"), std::string::npos);
}

}  // namespace
}  // namespace vexa::server::testing
