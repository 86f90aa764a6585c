// The screen check, automatic binding, on-demand read and gateway listing
// tools on a small served project with a fake gateway, called through the
// executor and through POST /mcp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/src/plans/tags.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::mcp {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
namespace pt = project::testing;
namespace paths = collect::zentra_paths;

// Runs the check, automatic binding, single read and gateway listing tools against a stored
// project and compares both the answers and what is left on disk. SetUp stores the tags and the
// screen and prepares the gateway's replies, but the app runs only once a test calls begin, which
// decides whether the configuration names the gateway. Most tests then go through answer or error,
// which call the executor directly, check the error flag and unpack the JSON text inside the
// result. The last test sends the same tools through the HTTP endpoint. Tests may still change
// project files after begin, and the tools are expected to see those changes.
model::TagDef tag(std::string name, std::string desc, std::string channel, model::TagKind kind = model::TagKind::kIo) {
  model::TagDef t;
  t.name = std::move(name);
  t.desc = std::move(desc);
  t.channel_id = std::move(channel);
  t.kind = kind;
  return t;
}

// Tags FT1 (simulated channel), LT9 (a disabled channel) and CALC1 = FT1 * 2;
// screen line-1 holds a pump whose point FT1 is not bound yet and a point
// bound to LT9; the gateway offers three variables.
class McpDesignLiveToolsTest : public server::testing::LiveServerTest {
 protected:
  void SetUp() override {
    // Has to come first, since the saves below need the store of the base fixture.
    LiveServerTest::SetUp();
    request_timeout_ = std::chrono::seconds(30);
    model::TagDef calc = tag("CALC1", "计算", "", model::TagKind::kCalc);
    calc.expression = "FT1 * 2";
    ASSERT_TRUE(project::save_tags(store(), {tag("FT1", "进料流量", "sim1"), tag("LT9", "液位", "off1"), calc}));
    // FT1 has no tag yet and is what automatic binding should find, while lv is bound already and
    // must be counted as such and left alone.
    model::Screen line = pt::screen(
        "line-1",
        {pt::unit("p1", "进料泵", {pt::point("FT1", std::nullopt, "进料流量"), pt::point("lv", "LT9", "液位")})});
    ASSERT_TRUE(project::save_screen(store(), line));
    // The two device variables belong to a named station, the inner one in the next reply does
    // not. Together they make the total of three in the listing tests, and the station name is one
    // of the texts a keyword can hit.
    gateway_.answer(paths::kDeviceConfig, R"({"device_params":[{"pName":"一号站","variables":[)"
                                          R"({"vName":"GW_PT","vDesc":"出口压力","unit":"bar"},)"
                                          R"({"vName":"GW_TT","vDesc":"Outlet Temp"}]}]})");
    gateway_.answer(paths::kInnerConfig, R"({"innerVariables":[{"vName":"IN_1","vDesc":"内部"}]})");
  }

  // Starts the app; `gateway` puts the fake gateway into collect.json.
  void begin(bool gateway = true) {
    // The fragment brings its own trailing comma, so the configuration stays valid JSON both with
    // the address and without it.
    const std::string url = gateway ? fmt::format(R"("zentra_url":"{}",)", gateway_.url()) : "";
    start({{"project/collect.json",
            fmt::format(R"({{"mode":"sim",{}"default_channel_id":"sim1","channels":[)"
                        R"({{"id":"sim1","name":"仿真","kind":"sim","protocol":"sim"}},)"
                        R"({{"id":"off1","name":"停用","kind":"sim","protocol":"sim","enabled":false}}]}})",
                        url)}});
  }

  // The arguments must be valid JSON, because the parse result is taken without a check. The call
  // blocks until the tool has finished, so files can be inspected right after it returns.
  j::Value call_tool_now(std::string name, std::string_view arguments) {
    return runtime_.block_on(call_tool(app_.state, std::move(name), j::parse_value(arguments).value(), true));
  }

  static std::string text_of(const j::Value& result) {
    return result.find("content")->as_array().front().find("text")->as_string();
  }

  // For calls that must succeed. The answer is JSON written as text inside the tool result, hence
  // the second parse. The check is an EXPECT because fatal gtest assertions cannot be used in a
  // function that returns a value.
  j::Value answer(std::string name, std::string_view arguments = "{}") {
    const j::Value result = call_tool_now(name, arguments);
    EXPECT_FALSE(result.find("isError")->as_bool()) << name << " " << text_of(result);
    return j::parse_value(text_of(result)).value();
  }

  // Counterpart of answer for calls that must fail: a refusal is still JSON text, with its message
  // under "error".
  std::string error(std::string name, std::string_view arguments) {
    const j::Value result = call_tool_now(name, arguments);
    EXPECT_TRUE(result.find("isError")->as_bool()) << name << " " << arguments;
    return j::parse_value(text_of(result)).value().find("error")->as_string();
  }

  static std::vector<std::string> keys_of(const j::Value& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.as_object()) out.push_back(k);
    return out;
  }

  static std::vector<std::string> strings_of(const j::Value& list, std::string_view key) {
    std::vector<std::string> out;
    for (const j::Value& v : list.as_array()) out.push_back(v.find(key)->as_string());
    return out;
  }

  std::string screen_file() const { return core::read_file(project() / "screens/line-1/screen.json").value_or(""); }
  // A screen that has had no backup may lack the folder, and iterating a missing folder would
  // throw, so that case is answered with 0 first.
  std::size_t backups() const {
    const fs::path dir = project() / "screens/line-1/backups";
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

// ---- vexa_check

TEST_F(McpDesignLiveToolsTest, CheckReadsTheDraftOrTheStoredScreen) {
  begin();
  const j::Value stored = answer("vexa_check", R"({"id":" line-1 "})");
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"geometry", "missed_symbols", "ok", "screen_id", "topology"}));
  EXPECT_EQ(stored.find("screen_id")->as_string(), "line-1");
  // ok is exactly the two checks taken together. Missed symbols are listed beside them and do not
  // turn it false.
  EXPECT_EQ(stored.find("ok")->as_bool(),
            stored.find("topology")->find("ok")->as_bool() && stored.find("geometry")->find("ok")->as_bool());

  // A draft wins over the id and is never saved.
  const std::string draft = j::to_compact(j::to_value(pt::screen("draft-1")));
  const j::Value checked = answer("vexa_check", fmt::format(R"({{"id":"line-1","screen":{}}})", draft));
  EXPECT_EQ(checked.find("screen_id")->as_string(), "draft-1");
  EXPECT_FALSE(fs::exists(project() / "screens/draft-1"));
}

TEST_F(McpDesignLiveToolsTest, CheckRefusals) {
  begin();
  // An id that is not a text counts as not given. A screen key holding null does count as given,
  // so it fails as a draft even though a usable id stands next to it. The message for an unknown
  // screen repeats the id as it was sent, spaces included, and ids are matched with their case, so
  // Line-1 is not line-1.
  const struct {
    const char* arguments;
    const char* starts;
  } cases[] = {
      {R"({"id":5})", "必须提供 id 或 screen 参数之一"},
      {"{}", "必须提供 id 或 screen 参数之一"},
      {"null", "必须提供 id 或 screen 参数之一"},
      {R"({"screen":null,"id":"line-1"})", "解析草稿 screen JSON 失败：invalid type"},
      {R"({"screen":{"id":"x"}})", "解析草稿 screen JSON 失败："},
      {R"({"id":" nothing "})", "找不到画面： nothing "},
      {R"({"id":"Line-1"})", "找不到画面：Line-1"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(error("vexa_check", c.arguments).starts_with(c.starts))
        << c.arguments << " " << error("vexa_check", c.arguments);
  pt::write_file(project() / "screens/line-1/screen.json", "{");
  // A stored file that cannot be parsed is reported as a read failure, distinct from a screen that
  // does not exist. The file was broken after the app had started, so the tool must read it at the
  // time of the call.
  EXPECT_TRUE(error("vexa_check", R"({"id":"line-1"})").starts_with("读取画面失败："))
      << error("vexa_check", R"({"id":"line-1"})");
}

TEST_F(McpDesignLiveToolsTest, CheckListsMissedSymbolsInUnitOrder) {
  begin();
  // The ids are not in alphabetical order, so the result z-last, m-mid can only come from the
  // order of the units. a-first is recognised by its name and stays out of the list. m-mid does
  // get a picture, but only through its kind, and that still counts as missed.
  model::Screen s =
      pt::screen("odd", {pt::unit("z-last", "怪东西", {}, "zzz"), pt::unit("a-first", "离心泵", {}, "pump"),
                         pt::unit("m-mid", "某物", {}, "pump")});
  const j::Value a = answer("vexa_check", fmt::format(R"({{"screen":{}}})", j::to_compact(j::to_value(s))));
  const j::Value& missed = *a.find("missed_symbols");
  EXPECT_EQ(strings_of(missed, "unit_id"), (std::vector<std::string>{"z-last", "m-mid"})) << j::to_compact(missed);
  ASSERT_EQ(missed.as_array().size(), 2u);
  EXPECT_EQ(keys_of(missed.as_array()[0]), (std::vector<std::string>{"fallback_source", "kind", "name", "unit_id"}));
  EXPECT_EQ(missed.as_array()[0].find("name")->as_string(), "怪东西");
  EXPECT_EQ(missed.as_array()[0].find("kind")->as_string(), "zzz");
  EXPECT_EQ(missed.as_array()[1].find("fallback_source")->as_string(), "kind_fallback");

  // Two units share an id: the picture of the id is the later unit's, so
  // both are listed as missed with the later one's fallback.
  const model::Screen twice =
      pt::screen("twice", {pt::unit("u1", "离心泵", {}, "pump"), pt::unit("u1", "某物", {}, "pump")});
  const j::Value b = answer("vexa_check", fmt::format(R"({{"screen":{}}})", j::to_compact(j::to_value(twice))));
  const j::Value& twice_missed = *b.find("missed_symbols");
  EXPECT_EQ(strings_of(twice_missed, "unit_id"), (std::vector<std::string>{"u1", "u1"})) << j::to_compact(twice_missed);
  // The names come from the units themselves and so differ, whereas the fallback is looked up by
  // id and is the same for both.
  EXPECT_EQ(strings_of(twice_missed, "name"), (std::vector<std::string>{"离心泵", "某物"}));
  EXPECT_EQ(strings_of(twice_missed, "fallback_source"), (std::vector<std::string>{"kind_fallback", "kind_fallback"}));
}

// ---- vexa_auto_bind

TEST_F(McpDesignLiveToolsTest, AutoBindPreviewWritesNothing) {
  begin();
  const std::string before = screen_file();
  const j::Value a = answer("vexa_auto_bind", R"({"id":" line-1 "})");
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"applied", "hint", "report"}));
  EXPECT_FALSE(a.find("applied")->as_bool());
  EXPECT_EQ(
      a.find("hint")->as_string(),
      "如需将高置信度 matched 写入画面，可传入 apply=true，或调用 vexa_plan_change(action='auto_bind') 生成确认计划。");
  const j::Value& report = *a.find("report");
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"already_bound", "ambiguous", "candidate_count", "matched",
                                                       "screen_id", "status_bindings", "total_points", "unmatched"}));
  // Only the unbound point is matched; lv appears in the already_bound count instead.
  EXPECT_EQ(strings_of(*report.find("matched"), "recommended_tag"), (std::vector<std::string>{"FT1"}));
  EXPECT_EQ(report.find("already_bound")->as_unsigned(), 1u);
  // Comparing the whole file text and the number of backups shows that a call without apply leaves
  // the disk alone.
  EXPECT_EQ(screen_file(), before);
  EXPECT_EQ(backups(), 0u);

  // An id that is blank after trimming is treated like a missing one, as is a number.
  EXPECT_EQ(error("vexa_auto_bind", R"({"id":"  "})"), "缺少必填参数 id");
  EXPECT_EQ(error("vexa_auto_bind", R"({"id":7})"), "缺少必填参数 id");
  EXPECT_EQ(error("vexa_auto_bind", R"({"id":"gone","apply":true})"), "找不到画面：gone");
}

TEST_F(McpDesignLiveToolsTest, AutoBindMinScoreIsClampedOrDefaulted) {
  begin();
  // FLOWX scores 75 by its id alone.
  ASSERT_TRUE(project::save_tags(store(), {tag("FLOWX", "", "sim1"), tag("PT_77", "站", "sim1")}));
  // Replaces the screen from SetUp with two unbound points, so that the threshold alone decides
  // what is matched.
  ASSERT_TRUE(project::save_screen(store(), pt::screen("line-1", {pt::unit("p1", "站",
                                                                           {pt::point("FLOWX", std::nullopt, "备用"),
                                                                            pt::point("p5", std::nullopt, "压力")})})));
  // The report at each threshold, computed directly over the same candidates.
  const model::Screen screen = project::load_screen(store(), "line-1").value().value();
  // Collected without the gateway, as the tool does when include_zentra is not given; other
  // candidates would make the two reports differ for a reason unrelated to the score.
  const auto candidates = runtime_.block_on(plans::collect_bind_candidates(app_.state, false, std::nullopt));
  // The last argument stands for overwrite and has to agree with the "overwrite":true sent to the
  // tool below.
  auto direct = [&](std::uint32_t min) {
    return j::to_compact(j::to_value(design::autobind::auto_bind(screen, candidates, min, true)));
  };
  // 95 and 60 must tell the cases apart for the table to mean anything
  // (FLOWX scores 75).
  ASSERT_NE(direct(95), direct(60));
  // Whole numbers are brought into 40 to 95: 10 becomes 40, 200 becomes 95 and 41 stays. A
  // fraction, a negative number or a text is ignored and gives the default 60, so -5 does not end
  // up at 40.
  const struct {
    const char* min_score;
    std::uint32_t used;
  } cases[] = {{"10", 40}, {"200", 95}, {"70.5", 60}, {"-5", 60}, {"\"70\"", 60}, {"41", 41}};
  for (const auto& c : cases) {
    const j::Value a =
        answer("vexa_auto_bind", fmt::format(R"({{"id":"line-1","overwrite":true,"min_score":{}}})", c.min_score));
    EXPECT_EQ(j::to_compact(*a.find("report")), direct(c.used)) << c.min_score;
  }
}

TEST_F(McpDesignLiveToolsTest, AutoBindApplyWritesWithBackupSyncsTagsAndTheFrameShowsTheValue) {
  begin();
  // GW_PT comes from the gateway: binding it adds its definition to the table.
  model::Screen s = project::load_screen(store(), "line-1").value().value();
  // Added as the third point of the first unit, which is why the saved binding is looked up at
  // index 2 further down.
  s.units[0].points.push_back(pt::point("GW_PT", std::nullopt, "出口压力"));
  ASSERT_TRUE(project::save_screen(store(), s));
  // Counted after the save above, so that only a backup made by the tool itself shows up in the
  // difference.
  const std::size_t backups_before = backups();

  const j::Value a = answer("vexa_auto_bind", R"({"id":"line-1","apply":true,"include_zentra":true})");
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"applied", "applied_count", "backup", "report", "synced_tags"}));
  EXPECT_TRUE(a.find("applied")->as_bool());
  // FT1 and GW_PT are the two bindings this call must at least make.
  EXPECT_GE(a.find("applied_count")->as_unsigned(), 2u);
  ASSERT_EQ(a.find("backup")->kind(), j::Kind::kString);
  EXPECT_TRUE(fs::is_regular_file(a.find("backup")->as_string())) << a.find("backup")->as_string();
  EXPECT_EQ(backups(), backups_before + 1);
  // FT1 is in the tag table already, so GW_PT is the only definition that has to be added.
  EXPECT_EQ(a.find("synced_tags")->as_unsigned(), 1u);
  const model::Screen saved = project::load_screen(store(), "line-1").value().value();
  EXPECT_EQ(saved.units[0].points[0].tag, "FT1");
  EXPECT_EQ(saved.units[0].points[2].tag, "GW_PT");
  const auto tags = project::load_tags(store()).value();
  EXPECT_TRUE(std::ranges::any_of(tags, [](const model::TagDef& t) { return t.name == "GW_PT"; }));

  // The collection pass after the write: the live frame carries FT1's value.
  const j::Value live = parsed(call("GET", "/api/screens/line-1/live"));
  const std::string frame = j::to_compact(live);
  EXPECT_NE(frame.find("\"FT1\""), std::string::npos) << frame;

  // Nothing left to change: nothing written.
  const std::string file = screen_file();
  // The same call again finds both points bound. With nothing to apply there is no save, so backup
  // is null and neither the file nor the number of backups changes.
  const j::Value again = answer("vexa_auto_bind", R"({"id":"line-1","apply":true,"include_zentra":true})");
  EXPECT_EQ(again.find("applied_count")->as_unsigned(), 0u);
  EXPECT_TRUE(again.find("backup")->is_null());
  EXPECT_EQ(again.find("synced_tags")->as_unsigned(), 0u);
  EXPECT_EQ(screen_file(), file);
  EXPECT_EQ(backups(), backups_before + 1);
}

TEST_F(McpDesignLiveToolsTest, AutoBindApplyThatCannotSaveWritesNothing) {
  begin();
  const std::string before = screen_file();
  // A folder where the backups go makes the save fail.
  pt::write_file(project() / "screens/line-1/backups", "x");
  // A plain file now occupies the name of the backup folder, so no backup can be made. The apply
  // has to stop there, before it replaces the screen file; writing the screen first would leave a
  // change without a way back.
  const std::string e = error("vexa_auto_bind", R"({"id":"line-1","apply":true})");
  EXPECT_TRUE(e.starts_with("写入绑点失败：")) << e;
  EXPECT_EQ(screen_file(), before);
  // The write lock was given back.
  EXPECT_TRUE(app_.state.write_lock->try_lock().has_value());
}

// ---- vexa_read_ondemand

TEST_F(McpDesignLiveToolsTest, ReadOnDemandNamesAndRefusals) {
  begin();
  // Blank names and entries that are not texts are dropped first, and a list with nothing left is
  // refused just like an absent one. A single text is not accepted in place of a list.
  for (const char* args : {"{}", R"({"tags":[]})", R"({"tags":["", "  "]})", R"({"tags":"FT1"})", R"({"tags":[5]})"}) {
    EXPECT_EQ(error("vexa_read_ondemand", args), "参数 tags 不能为空，请传入要单次只读采样的变量名数组") << args;
  }
  // Five entries become three: " FT1 " is trimmed, 5 is dropped and the second FT1 is merged with
  // the first. The order of first mention is kept.
  const j::Value a = answer("vexa_read_ondemand", R"({"tags":[" FT1 ",5,"FT1","CALC1","LT9"]})");
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"count", "items", "read_only_device"}));
  EXPECT_TRUE(a.find("read_only_device")->as_bool());
  EXPECT_EQ(a.find("count")->as_unsigned(), 3u);
  const j::Array& items = a.find("items")->as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(strings_of(*a.find("items"), "tag"), (std::vector<std::string>{"FT1", "CALC1", "LT9"}));

  // No screen point shows FT1, so the simulation has no value for it: the
  // read says so instead of inventing one.
  const j::Value& ft1 = items[0];
  // The exact key list also shows that neither a value nor an error is included for a tag that
  // simply has no reading yet.
  EXPECT_EQ(keys_of(ft1), (std::vector<std::string>{"channel_id", "latency_ms", "quality", "tag", "updated_at"}));
  EXPECT_EQ(ft1.find("channel_id")->as_string(), "sim1");
  EXPECT_EQ(ft1.find("quality")->as_string(), "not_inited");

  // A calculated tag belongs to no channel and is not read from a device, so its channel is empty
  // and its latency 0.
  const j::Value& calc = items[1];
  EXPECT_EQ(calc.find("channel_id")->as_string(), "");
  EXPECT_EQ(calc.find("latency_ms")->as_unsigned(), 0u);

  // A tag on a disabled channel does not fail the whole call. Its item carries the bad quality and
  // the reason, and the value key is left out so that no old or zero reading can be mistaken for a
  // real one.
  const j::Value& off = items[2];
  EXPECT_EQ(off.find("channel_id")->as_string(), "off1");
  EXPECT_EQ(off.find("quality")->as_string(), "device_disconnect");
  // The runtime names the channel by its name.
  EXPECT_EQ(off.find("error")->as_string(), "通讯断开或超时：通道「停用」已停用");
  EXPECT_EQ(off.find("value"), nullptr);
}

// ---- vexa_zentra_tags

TEST_F(McpDesignLiveToolsTest, ZentraTagsFilterAndLimit) {
  begin();
  // filtered_tags counts the matches before the limit cuts the list: limit 2 still reports 3. A
  // limit of 0 is raised to 1, while -1 counts as not given. The keyword is trimmed and compared
  // without case, and it is looked for in the name, the description and the station name, so 一号站
  // finds both device variables. A blank address falls back to the configured one.
  const struct {
    const char* arguments;
    std::uint64_t filtered;
    std::vector<std::string> tags;
  } cases[] = {
      {"{}", 3, {"GW_PT", "GW_TT", "IN_1"}},
      {R"({"zentra_url":"  "})", 3, {"GW_PT", "GW_TT", "IN_1"}},
      {R"({"limit":0})", 3, {"GW_PT"}},
      {R"({"limit":2})", 3, {"GW_PT", "GW_TT"}},
      {R"({"limit":-1})", 3, {"GW_PT", "GW_TT", "IN_1"}},
      {R"({"keyword":" OUTLET "})", 1, {"GW_TT"}},
      {R"({"keyword":"gw_"})", 2, {"GW_PT", "GW_TT"}},
      {R"({"keyword":"一号站"})", 2, {"GW_PT", "GW_TT"}},
      {R"({"keyword":"压力"})", 1, {"GW_PT"}},
      {R"({"keyword":"nothing"})", 0, {}},
  };
  for (const auto& c : cases) {
    const j::Value a = answer("vexa_zentra_tags", c.arguments);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"base_url", "filtered_tags", "message", "online", "read_only",
                                                    "tags", "time", "total_tags", "version"}));
    EXPECT_TRUE(a.find("online")->as_bool()) << c.arguments << " " << j::to_compact(a);
    EXPECT_TRUE(a.find("read_only")->as_bool());
    EXPECT_EQ(a.find("total_tags")->as_unsigned(), 3u) << c.arguments;
    EXPECT_EQ(a.find("filtered_tags")->as_unsigned(), c.filtered) << c.arguments;
    EXPECT_EQ(strings_of(*a.find("tags"), "tag"), c.tags) << c.arguments;
    EXPECT_EQ(a.find("version")->as_string(), "3.2.1");
  }
  const j::Value first = answer("vexa_zentra_tags", R"({"limit":1})").find("tags")->as_array().at(0);
  // The gateway's reply gives GW_PT no address or data type, yet all keys are present, so a reader
  // of the list can rely on them.
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"address", "data_type", "desc", "device", "protocol", "source", "tag", "unit"}));
  // GW_PT came with the device configuration and not with the inner variables, and source records
  // that.
  EXPECT_EQ(first.find("source")->as_string(), "device");
}

TEST_F(McpDesignLiveToolsTest, ZentraTagsWithoutAnyAddressIsOffline) {
  begin(false);
  // Having no address is a normal answer with online false and a message; answer would fail the
  // test if the tool reported an error.
  const j::Value a = answer("vexa_zentra_tags", "{}");
  EXPECT_FALSE(a.find("online")->as_bool());
  EXPECT_FALSE(a.find("message")->as_string().empty());
  EXPECT_EQ(a.find("total_tags")->as_unsigned(), 0u);
  // A named address is probed instead.
  const j::Value named = answer("vexa_zentra_tags", fmt::format(R"({{"zentra_url":" {} "}})", gateway_.url()));
  // An address in the arguments is used even though the configuration has none, and the spaces
  // around it are trimmed.
  EXPECT_TRUE(named.find("online")->as_bool()) << j::to_compact(named);
}

TEST_F(McpDesignLiveToolsTest, ToolsAnswerThroughTheMcpEndpoint) {
  begin();
  const struct {
    const char* name;
    const char* arguments;
    const char* contains;
  } cases[] = {
      {"vexa_check", R"({"id":"line-1"})", "missed_symbols"},
      {"vexa_auto_bind", R"({"id":"line-1"})", "recommended_tag"},
      {"vexa_read_ondemand", R"({"tags":["FT1"]})", "read_only_device"},
      {"vexa_zentra_tags", R"({})", "total_tags"},
  };
  for (const auto& c : cases) {
    // The arguments are inserted as raw JSON without quotes, so the endpoint receives an object
    // and not a text.
    const std::string body =
        fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                    c.name, c.arguments);
    const j::Value res = parsed(call("POST", "/mcp", body));
    // A protocol error would come without a result, so the pointer is checked before use. A failed
    // tool, in contrast, does return a result and marks it with isError, which is why both are
    // checked.
    const j::Value* result = res.find("result");
    ASSERT_NE(result, nullptr) << c.name << " " << j::to_compact(res);
    EXPECT_FALSE(result->find("isError")->as_bool()) << c.name;
    EXPECT_NE(text_of(*result).find(c.contains), std::string::npos) << c.name << " " << text_of(*result);
  }
}

}  // namespace
}  // namespace vexa::server::mcp
