#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-server/src/views/tag_json.hpp"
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

// The text of the value of the member "live" of tag `name` in a listing.
std::string live_text(const std::string& body, const std::string& name) {
  const std::string head = R"("live":{"name":)";
  std::string object = R"({"name":)";
  core::json::append_quoted(object, name);
  const auto tag = body.find(object + ',');
  if (tag == std::string::npos) return "";
  const auto from = body.find(head, tag);
  return from == std::string::npos ? "" : body.substr(from + 7, body.find(R"(},"references")", from) - from - 6);
}

// Listing after listing, each tag's live entry is the one the runtime holds
// when it is asked, while some tags' values move between the listings and
// others stay: every kind of value (0 then -0), qualities, times and texts
// that need escapes, a sample that goes away; and the counts follow.
TEST_F(TagListEndpoint, EachListingShowsTheLiveEntriesOfItsMoment) {
  std::vector<model::TagDef> table;
  for (int i = 0; i < 12; ++i) {
    table.push_back(
        tag(i % 4 == 0 ? fmt::format("温度\"{}\"", i) : fmt::format("V{}", i), "区", model::TagKind::kInternal));
  }
  ASSERT_TRUE(project::save_tags(store(), table));
  // Files younger than a tenth of a second are read again by every
  // snapshot; once older, the listings below share one snapshot and each
  // follows the one before.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  using model::PointValue;
  using model::Quality;
  const std::vector<std::optional<collect::LiveSample>> kinds = {
      collect::LiveSample{"", PointValue(1.5), Quality::kGood, "08:00:00", {}},
      collect::LiveSample{"", PointValue(0.0), Quality::kGood, "08:00:00", {}},
      collect::LiveSample{"", PointValue(-0.0), Quality::kGood, "08:00:00", {}},
      collect::LiveSample{"", PointValue(true), Quality::kGood, "08:00:01", {}},
      collect::LiveSample{"", PointValue(std::string("文本 \"引号\" \\ \n")), Quality::kGood, "08:00:01", {}},
      collect::LiveSample{"", std::nullopt, Quality::kBad, "08:00:02", {}},
      collect::LiveSample{"", PointValue(1.5), Quality::kUncertain, "08:00:02 \"慢\"", {}},
      std::nullopt,
  };
  for (std::size_t round = 0; round < kinds.size() + 2; ++round) {
    // Tag i takes kind (i + step(i) * round): a third of them never moves.
    app_.state.runtime->live.update([&](collect::CollectState& s) {
      for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& kind = kinds[(i + (i % 3) * round) % kinds.size()];
        s.live.erase(table[i].name);
        if (!kind) continue;
        collect::LiveSample sample = *kind;
        sample.name = table[i].name;
        s.live[table[i].name] = std::move(sample);
      }
    });
    const ClientResponse res = call("GET", "/api/tags");
    ASSERT_EQ(res.status, 200) << res.body;
    const auto snapshot = app_.state.project->snapshot();
    const auto live = collect::runtime::current_table_values(
        *app_.state.runtime, *snapshot, collect::runtime::system_tag_values(*app_.state.runtime).second);
    std::uint64_t bad = 0;
    for (const model::TagDef& t : table) {
      const auto it = live->find(t.name);
      const model::TagValueEntry want = it != live->end() ? it->second : views::unpolled_entry(t.name);
      bad += want.quality == Quality::kGood ? 0 : 1;
      std::string text;
      {
        core::json::TextWriter w(text, core::json::Layout::kCompact, core::NumberForm::kApi);
        views::write_live_part(w, want, views::kListingForm, 0);
      }
      EXPECT_EQ(live_text(res.body, t.name), text) << "round " << round << ": " << t.name;
    }
    EXPECT_NE(res.body.find(fmt::format(R"("bad_quality":{})", bad)), std::string::npos) << "round " << round;
  }
}

// Two text tags of one topic whose values grow and shrink (10, 70,000, 10,
// 70,000, 5, 100,000 and 7 characters, then on): every listing is valid JSON that
// lists each tag once with the value in force; with the check of every
// splice on, no splice differs from the listing written whole.
TEST_F(TagListEndpoint, ListingsOfTextsThatGrowAndShrinkStayWhole) {
  std::vector<model::TagDef> table = *project::load_tags(store());
  for (const char* name : {"MSG1", "MSG2"}) {
    model::TagDef t = tag(name, "主题");
    t.data_type = model::TagDataType::kString;
    table.push_back(std::move(t));
  }
  ASSERT_TRUE(project::save_tags(store(), table));
  // Older than a tenth of a second, the files are read once: the listings
  // below share one snapshot and each is spliced from the one before.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The sequence the listing once went wrong with, then a value growing by
  // a quarter each time, which meets every room the kept buffers grow to.
  std::vector<std::size_t> sizes = {10, 70'000, 10, 70'000, 5, 100'000, 7};
  for (std::size_t size = 8'000; size < 400'000; size += size / 4) sizes.push_back(size);
  for (const bool check : {false, true}) {
    views::set_splice_check(check);
    core::log::ScopedCapture log;
    for (std::size_t step = 0; step < std::size(sizes); ++step) {
      const std::string where = fmt::format("step {} ({} characters), check {}", step, sizes[step], check);
      std::string value(sizes[step], 'x');
      value.replace(0, 3, "\"\n");
      app_.state.runtime->live.update([&](collect::CollectState& s) {
        for (const char* name : {"MSG1", "MSG2"}) {
          s.live[name] = collect::LiveSample{name, model::PointValue(value), model::Quality::kGood, "08:00:00", {}};
        }
      });
      // The answer before is let go by then, as between a page's polls:
      // its bytes are written again for this one.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const ClientResponse res = call("GET", "/api/tags");
      ASSERT_EQ(res.status, 200) << where;
      const auto body = core::json::parse_value(res.body);
      ASSERT_TRUE(body) << where << ": " << res.body.size() << " bytes, " << body.error().text();
      const auto& listed = body->find("tags")->as_array();
      ASSERT_EQ(listed.size(), table.size()) << where;
      for (std::size_t i = 0; i < listed.size(); ++i) {
        ASSERT_EQ(listed[i].find("name")->as_string(), table[i].name) << where;
      }
      for (std::size_t i = table.size() - 2; i < table.size(); ++i) {
        EXPECT_EQ(listed[i].find("live")->find("value")->as_string(), value) << where << " " << table[i].name;
      }
    }
    for (const auto& e : log.events()) {
      EXPECT_NE(e.level, core::log::Level::kError) << e.message;
    }
  }
  views::set_splice_check(false);
}

// A collected value is listed with the source word of its tag's channel:
// "plugin" for a driver plug-in's channel, also as the default channel of a
// tag without a channel or with one that names none; "zentra" for the
// gateway's and the simulation's.
TEST_F(TagListEndpoint, ACollectedValueIsListedWithItsChannelsSourceWord) {
  loop_.abort();
  const auto channel = [](std::string id, model::ChannelKind kind) {
    model::ChannelConfig c;
    c.id = std::move(id);
    c.name = c.id;
    c.kind = kind;
    if (kind == model::ChannelKind::kPluginDriver) {
      c.plugin_id = "modbus";
      c.protocol = "modbus-tcp";
    }
    if (kind == model::ChannelKind::kZentra) {
      core::json::Object params;
      params.insert_or_assign("base_url", core::json::Value("http://127.0.0.1:9"));
      c.params = std::move(params);
    }
    return c;
  };
  using K = model::ChannelKind;
  struct Case {
    const char* name;
    std::vector<model::ChannelConfig> channels;
    // The source words of the tags on channel "plc", on none, on "nope"
    // (no such channel) and on "s1".
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"the plug-in's channel the default",
       {channel("s1", K::kSim), channel("plc", K::kPluginDriver)},
       {"plugin", "plugin", "plugin", "zentra"}},
      {"the gateway the default",
       {channel("gw", K::kZentra), channel("plc", K::kPluginDriver), channel("s1", K::kSim)},
       {"plugin", "zentra", "zentra", "zentra"}},
  };
  std::vector<model::TagDef> table = *project::load_tags(store());
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"ON_PLC", "plc"}, {"ON_NONE", ""}, {"ON_NOPE", " nope "}, {"ON_SIM", "s1"}};
  for (const auto& [name, on] : tags) {
    model::TagDef t = tag(name, "源");
    t.channel_id = on;
    table.push_back(std::move(t));
  }
  ASSERT_TRUE(project::save_tags(store(), table));
  for (const Case& c : cases) {
    model::CollectConfig config;
    config.channels = c.channels;
    auto normal = model::normalize_collect_config(std::move(config));
    ASSERT_TRUE(normal) << normal.error().fmt();
    app_.state.runtime->config.set(std::move(*normal));
    app_.state.runtime->live.update([&](collect::CollectState& s) {
      for (const auto& [name, on] : tags) {
        s.live[name] = collect::LiveSample{name, model::PointValue(1.0), model::Quality::kGood, "08:00:00", {}};
      }
    });
    const ClientResponse res = call("GET", "/api/tags");
    ASSERT_EQ(res.status, 200) << c.name;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      EXPECT_NE(live_entry(res.body, tags[i].first).find(fmt::format(R"("source":"{}")", c.words[i])),
                std::string::npos)
          << c.name << ": " << live_entry(res.body, tags[i].first);
    }
  }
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
