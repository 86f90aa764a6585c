// The plug-in endpoints through real HTTP against the served application:
// the reading answers, switching plug-ins and lending their tools, uploads,
// plans and their confirmation, and who may do which.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/plans/apply.hpp"
#include "vexa-server/tests/plugins_served_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using testing::ClientResponse;
using testing::put;

constexpr std::size_t kIconLimit = 524'288;

// A declarative plug-in's manifest.
std::string declarative(std::string_view id, std::string_view version, std::string_view more = "") {
  return fmt::format(R"({{"id":"{}","name":"Demo","description":"一句话","version":"{}",)"
                     R"("provides":{{"ask":[{{"title":"问{}","prompt":"p-{}"}}]}}{}}})",
                     id, version, id, id, more);
}

class PluginsApiTest : public testing::PluginsServedTest {
 protected:
  void SetUp() override {
    PluginsServedTest::SetUp();
    const fs::path demo = dir_ / "plugins" / "demo";
    put(demo / "plugin.json",
        R"({"id":"demo","name":"演示","description":"测试用","version":"1.0.0","icon":"Logo.SVG",)"
        R"("run":{"command":"bin/test_plugin","args":["mcp","tools=echo:ro"]},"tools":["echo"],)"
        R"("provides":{"ask":[{"title":"查状态","sub":"副标题","prompt":"看看状态"}]}})");
    fs::create_directories(demo / "bin");
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, demo / "bin" / "test_plugin");
    fs::permissions(demo / "bin" / "test_plugin", fs::perms::owner_all);
    put(demo / "Logo.SVG", std::string(kIconLimit, 'x'));
    // A plug-in whose id is the fixed path of the presets.
    put(dir_ / "plugins" / "ask" / "plugin.json", declarative("ask", "2.0.0", R"(,"icon":"logo.png")"));
    put(dir_ / "plugins" / "ask" / "logo.png", "\x89PNG");
    std::string log;
    for (int i = 0; i < 1200; ++i) log += fmt::format("line {}\r\n", i);
    put(dir_ / "logs" / "plugins" / "demo.log", log);
    start_app();
  }
  static std::vector<std::string> texts(const j::Value& array) {
    std::vector<std::string> out;
    for (const j::Value& v : array.as_array()) out.push_back(v.as_string());
    return out;
  }
  j::Value card(const std::string& id) { return *parsed(send("GET", "/api/plugins/" + id)).find("plugin"); }
  std::string log_text(const std::string& id) const {
    std::ifstream in(dir_ / "logs" / "plugins" / (id + ".log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The plug-in's log once it holds `line` `times` times, or as it is after
  // 5 s: its lines are written by a lane of their own, after the answer.
  std::string log_holding(const std::string& id, std::string_view line, int times = 1) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::string text = log_text(id);
      int found = 0;
      for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
      if (found >= times || std::chrono::steady_clock::now() >= until) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  fs::path uploads() const { return dir_ / "plugins" / ".staging" / "uploads"; }
  static std::string zip_of(const std::string& manifest) {
    return vexa::testing::build_zip({vexa::testing::item("plugin.json", manifest)});
  }
  ClientResponse upload(const std::string& bytes, Headers headers = {}) {
    return send("POST", "/api/plugins/upload", bytes, std::move(headers));
  }
};

TEST_F(PluginsApiTest, TheListTellsTheFoldersAndWhetherTheCallerMayManage) {
  const ClientResponse local = send("GET", "/api/plugins");
  ASSERT_EQ(local.status, 200) << local.body;
  const std::string plugins_dir = j::to_compact(j::Value((dir_ / "plugins").string()));
  const std::string logs_dir = j::to_compact(j::Value((dir_ / "logs" / "plugins").string()));
  EXPECT_TRUE(local.body.starts_with(fmt::format(R"({{"local_manageable":true,"logs_dir":{},"plugins":[)", logs_dir)))
      << local.body;
  EXPECT_TRUE(local.body.ends_with(fmt::format(R"(],"plugins_dir":{}}})", plugins_dir))) << local.body;
  std::vector<std::string> ids;
  const j::Value listed = parsed(local);
  for (const j::Value& p : listed.find("plugins")->as_array()) ids.push_back(p.find("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"ask", "demo"}));

  const ClientResponse far = send("GET", "/api/plugins", "", remote());
  ASSERT_EQ(far.status, 200) << far.body;
  EXPECT_FALSE(parsed(far).find("local_manageable")->as_bool());
  EXPECT_EQ(*parsed(far).find("plugins"), *parsed(local).find("plugins"));
}

class PluginsApiOddDataDirTest : public PluginsApiTest {
 protected:
  PluginsApiOddDataDirTest() { data_dir_not_utf8_ = true; }
};

// Paths are written as messages show them, so that the answer stays JSON.
TEST_F(PluginsApiOddDataDirTest, FoldersAndTheUploadedFileAreWrittenAsValidText) {
  const ClientResponse listed = send("GET", "/api/plugins");
  ASSERT_EQ(listed.status, 200);
  const j::Value list = parsed(listed);
  EXPECT_EQ(list.find("plugins_dir")->as_string(), core::display_path(dir_ / "plugins"));
  EXPECT_EQ(list.find("logs_dir")->as_string(), core::display_path(dir_ / "logs" / "plugins"));
  EXPECT_NE(list.find("plugins_dir")->as_string().find("data-\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);

  const ClientResponse sent = upload(zip_of(declarative("odd", "0.1.0")), {{"x-file-name", "odd.zip"}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string path = parsed(sent).find("path")->as_string();
  ASSERT_EQ(fs::directory_iterator(uploads())->path().filename(), fs::path(path).filename());
  EXPECT_EQ(path, core::display_path(fs::directory_iterator(uploads())->path()));
}

TEST_F(PluginsApiTest, TheCardCarriesTheLogTailAndUnknownIdsAre404) {
  const j::Value answer = parsed(send("GET", "/api/plugins/demo"));
  EXPECT_EQ(answer.find("plugin")->find("id")->as_string(), "demo");
  const std::vector<std::string> lines = texts(*answer.find("logs"));
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines.front(), "line 1080");
  EXPECT_EQ(lines.back(), "line 1199");
  EXPECT_TRUE(parsed(send("GET", "/api/plugins/ask")).find("items")) << "the fixed path wins over the id";
  EXPECT_TRUE(texts(*parsed(send("GET", "/api/plugins/ask/logs")).find("lines")).empty()) << "never logged";

  for (const std::string target : {"/api/plugins/missing", "/api/plugins/missing/logs"}) {
    const ClientResponse res = send("GET", target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(error_of(res), "没有装插件「missing」") << target;
  }
}

TEST_F(PluginsApiTest, TheLogCountIsBoundedAndBadCountsAreRefused) {
  struct Case {
    std::string query;
    int status;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"", 200, 200},
      {"?lines=0", 200, 1},
      {"?lines=5", 200, 5},
      {"?lines=1000", 200, 1000},
      {"?lines=100000", 200, 1000},
      {"?lines=-1", 400, 0},
      {"?lines=abc", 400, 0},
      {"?lines=1&lines=2", 400, 0},
  };
  for (const Case& c : cases) {
    const ClientResponse res = send("GET", "/api/plugins/demo/logs" + c.query);
    ASSERT_EQ(res.status, c.status) << c.query << " " << res.body;
    if (c.status != 200) {
      EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string")) << c.query << " " << res.body;
      continue;
    }
    const std::vector<std::string> lines = texts(*parsed(res).find("lines"));
    ASSERT_EQ(lines.size(), c.lines) << c.query;
    EXPECT_EQ(lines.back(), "line 1199") << c.query;
  }
}

TEST_F(PluginsApiTest, IconsAreServedWithTheirTypeAndPolicyUpToTheLimit) {
  struct Case {
    std::string id;
    std::string type;
  };
  for (const Case& c : std::vector<Case>{{"demo", "image/svg+xml"}, {"ask", "image/png"}}) {
    const ClientResponse res = send("GET", "/api/plugins/" + c.id + "/icon");
    ASSERT_EQ(res.status, 200) << c.id;
    EXPECT_EQ(res.headers.get("content-type").value_or(""), c.type) << c.id;
    EXPECT_EQ(res.headers.get("content-security-policy").value_or(""), "default-src 'none'; style-src 'unsafe-inline'")
        << c.id;
  }
  EXPECT_EQ(send("GET", "/api/plugins/demo/icon").body.size(), kIconLimit);

  put(dir_ / "plugins" / "demo" / "Logo.SVG", std::string(kIconLimit + 1, 'x'));
  for (const std::string id : {"demo", "missing"}) {
    const ClientResponse res = send("GET", "/api/plugins/" + id + "/icon");
    EXPECT_EQ(res.status, 404) << id;
    EXPECT_EQ(res.body, "") << id;
  }
}

TEST_F(PluginsApiTest, SwitchingOffIsOpenToRemoteCallersAndHidesThePresets) {
  const auto presets = [this] {
    std::vector<std::string> titles;
    const j::Value answer = parsed(send("GET", "/api/plugins/ask"));
    for (const j::Value& p : answer.find("items")->as_array()) {
      titles.push_back(p.find("plugin_id")->as_string() + "/" + p.find("title")->as_string() + "/" +
                       p.find("sub")->as_string());
    }
    return titles;
  };
  EXPECT_EQ(presets(), (std::vector<std::string>{"ask/问ask/", "demo/查状态/副标题"}));
  const ClientResponse res = send("GET", "/api/plugins/ask");
  EXPECT_TRUE(res.body.starts_with(R"({"items":[{"plugin_id":"ask","plugin_name":"Demo","prompt":"p-ask","sub":"",)"))
      << res.body;

  const ClientResponse off = post_json("/api/plugins/demo/enabled", R"({"enabled":false,"note":"x"})", remote());
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_TRUE(off.body.starts_with(R"({"ok":true,"plugin":{)")) << off.body;
  EXPECT_FALSE(parsed(off).find("plugin")->find("enabled")->as_bool());
  EXPECT_NE(log_holding("demo", "[本体] 已停用").find("[本体] 已停用"), std::string::npos);
  EXPECT_EQ(presets(), (std::vector<std::string>{"ask/问ask/"}));
  EXPECT_EQ(send("GET", "/api/plugins/demo/icon").status, 200) << "a disabled plug-in keeps its icon";

  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(post_json("/api/plugins/demo/enabled", R"({"enabled":true})").status, 200);
  }
  const std::string log = log_holding("demo", "[本体] 已启用", 2);
  EXPECT_NE(log.find("[本体] 已启用"), log.rfind("[本体] 已启用")) << "enabling twice logs twice";
  EXPECT_TRUE(card("demo").find("enabled")->as_bool());

  const ClientResponse unknown = post_json("/api/plugins/missing/enabled", R"({"enabled":true})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(error_of(unknown), "没有装插件「missing」");
  EXPECT_EQ(post_json("/api/plugins/demo/enabled", R"({"enabled":"yes"})").status, 422);
  EXPECT_EQ(send("POST", "/api/plugins/demo/enabled", R"({"enabled":true})").status, 415);
}

TEST_F(PluginsApiTest, LendingRecordsTheChoiceAndClearsItWithNullOrAbsence) {
  const auto echo = [](const j::Value& plugin) { return plugin.find("tools")->as_array().at(0); };
  // The program is not running here, so the tool's default is what the
  // host decides without its report; a recorded choice wins over it.
  const j::Value first = echo(card("demo"));
  ASSERT_FALSE(first.find("lent_overridden")->as_bool());
  const bool by_default = first.find("lent")->as_bool();
  struct Case {
    std::string body;
    bool lent;
    bool overridden;
  };
  const std::vector<Case> cases = {
      {R"({"tool":"echo","lent":true})", true, true},
      {R"({"tool":"echo","lent":null})", by_default, false},
      {R"({"tool":"echo","lent":false,"why":"x"})", false, true},
      {R"({"tool":"echo"})", by_default, false},
      {R"({"tool":"echo","lent":false})", false, true},
  };
  for (const Case& c : cases) {
    const ClientResponse res = post_json("/api/plugins/demo/tools", c.body);
    ASSERT_EQ(res.status, 200) << c.body << " " << res.body;
    EXPECT_TRUE(parsed(res).find("ok")->as_bool());
    const j::Value tool = echo(*parsed(res).find("plugin"));
    EXPECT_EQ(tool.find("lent")->as_bool(), c.lent) << c.body;
    EXPECT_EQ(tool.find("lent_overridden")->as_bool(), c.overridden) << c.body;
  }

  struct Refusal {
    std::string target;
    std::string body;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"/api/plugins/demo/tools", R"({"tool":"nope","lent":true})", "插件「demo」没有工具「nope」"},
      {"/api/plugins/missing/tools", R"({"tool":"echo","lent":true})", "没有装插件「missing」"},
  };
  for (const Refusal& r : refusals) {
    const ClientResponse res = post_json(r.target, r.body);
    EXPECT_EQ(res.status, 400) << r.target;
    EXPECT_EQ(error_of(res), r.error) << r.target;
  }
  EXPECT_EQ(post_json("/api/plugins/demo/tools", R"({"lent":true})").status, 422);
}

TEST_F(PluginsApiTest, UploadsAreStoredUnderACleanedStampedName) {
  const std::string zip = zip_of(declarative("newone", "0.1.0"));
  struct Case {
    std::optional<std::string> header;
    std::string stored;
  };
  const std::string long_name = std::string(96, 'a') + ".zip";
  const std::vector<Case> cases = {
      {"my plugin (v2).zip", "my_plugin__v2_.zip"},
      {"readme.txt", "readme.txt.zip"},
      {"Demo.ZIP", "Demo.ZIP.zip"},
      {"\xe6\x8f\x92\xe4\xbb\xb6.zip", "plugin.zip"},
      {std::nullopt, "plugin.zip"},
      {"%E6%8F%92%E4%BB%B6.zip", "_E6_8F_92_E4_BB_B6.zip"},
      {long_name, std::string(60, 'a') + ".zip"},
      {"", ".zip"},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.header) headers.emplace_back("x-file-name", *c.header);
    const ClientResponse res = upload(zip, headers);
    ASSERT_EQ(res.status, 200) << c.stored << " " << res.body;
    const fs::path stored(parsed(res).find("path")->as_string());
    EXPECT_EQ(stored.parent_path(), uploads()) << c.stored;
    EXPECT_TRUE(std::regex_match(stored.filename().string(), std::regex("[0-9]{14}-(.*)"))) << stored;
    EXPECT_EQ(stored.filename().string().substr(15), c.stored);
    EXPECT_EQ(fs::file_size(stored), zip.size()) << c.stored;
  }
}

TEST_F(PluginsApiTest, OnlyBodiesThatStartAsAZipAreTaken) {
  struct Case {
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"PK\x03\x04", 200},       {"PK\x03", 400}, {"7z\xbc\xaf\x27\x1c" + std::string(100, '\0'), 400},
      {"Rar!\x1a\x07\x00", 400}, {"", 400},
  };
  for (const Case& c : cases) {
    const ClientResponse res = upload(c.body);
    EXPECT_EQ(res.status, c.status) << c.body.size() << " " << res.body;
    if (c.status == 400) {
      EXPECT_EQ(error_of(res), "只收 .zip 压缩包");
    }
  }
  const ClientResponse big = upload("PK" + std::string(104'857'599, '\0'));
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(big.body.starts_with("Failed to buffer the request body")) << big.body;
}

TEST_F(PluginsApiTest, AnUploadDeletesFilesOlderThanADay) {
  const auto now = fs::file_time_type::clock::now();
  struct Entry {
    std::string name;
    std::chrono::hours age;
    bool folder;
    bool kept;
  };
  const std::vector<Entry> entries = {
      {"old.zip", std::chrono::hours(25), false, false},
      {"recent.zip", std::chrono::hours(23), false, true},
      {"future.zip", std::chrono::hours(-48), false, true},
      {"old-folder", std::chrono::hours(48), true, true},
  };
  for (const Entry& e : entries) {
    const fs::path p = uploads() / e.name;
    if (e.folder) {
      fs::create_directories(p / "inside");
    } else {
      put(p, "PK");
    }
    fs::last_write_time(p, now - e.age);
  }
  ASSERT_EQ(upload("PK\x03\x04").status, 200);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(uploads() / e.name), e.kept) << e.name;
}

TEST_F(PluginsApiTest, AnUploadedPackageIsPlannedAndInstalledOnce) {
  const ClientResponse sent = upload(zip_of(declarative("newone", "0.1.0")), {{"x-file-name", "demo.zip"}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string path = parsed(sent).find("path")->as_string();

  const ClientResponse planned =
      post_json("/api/plugins/plan", fmt::format(R"(["install",{},""])", j::to_compact(j::Value(path))));
  ASSERT_EQ(planned.status, 200) << planned.body;
  EXPECT_TRUE(planned.body.starts_with(R"({"plan_id":")")) << planned.body;
  EXPECT_NE(planned.body.find(R"(","action":"install_plugin","executable":true,"blocked":false,)"
                              R"("requires_confirmation":true,"summary":)"),
            std::string::npos)
      << planned.body;
  EXPECT_TRUE(planned.body.ends_with(R"(,"expires_in_sec":86400})")) << planned.body;
  const std::string id = parsed(planned).find("plan_id")->as_string();

  const ClientResponse applied =
      post_json("/api/plugins/apply", fmt::format(R"({{"plan_id":"  {} ","note":"extra"}})", id));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_TRUE(applied.body.starts_with(fmt::format(
      R"({{"ok":true,"plan_id":"{}","action":"install_plugin","summary":"已安装插件「Demo」0.1.0","details":)", id)))
      << applied.body;
  EXPECT_EQ(card("newone").find("version")->as_string(), "0.1.0");

  const ClientResponse again = post_json("/api/plugins/apply", fmt::format(R"({{"plan_id":"{}"}})", id));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error_of(again), plans::kPlanGone);
}

TEST_F(PluginsApiTest, PlanRequestsThatCannotBePlannedAreRefused) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: a plain-text rejection of the body reader
  };
  const std::vector<Case> cases = {
      {R"({"action":"INSTALL","path":"/x.zip"})", 400, "不支持的动作：INSTALL"},
      {R"({"action":" install"})", 400, "不支持的动作： install"},
      {R"({"action":"install","id":"demo"})", 400, "缺少 path（插件开发目录或 .zip 的绝对路径）"},
      {R"({"action":"uninstall","id":"missing"})", 400, "没有装插件「missing」"},
      {R"({"path":"/x.zip"})", 422, ""},
      {R"({"action":"install","action":"install"})", 422, ""},
      {R"({"action":)", 400, ""},
  };
  for (const Case& c : cases) {
    const ClientResponse res = post_json("/api/plugins/plan", c.body);
    EXPECT_EQ(res.status, c.status) << c.body << " " << res.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(res), c.error) << c.body;
    }
  }

  const ClientResponse blocked = post_json("/api/plugins/plan", R"({"action":"rollback","id":"demo"})");
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  const j::Value preview = parsed(blocked);
  EXPECT_FALSE(preview.find("executable")->as_bool());
  EXPECT_TRUE(preview.find("blocked")->as_bool());
  EXPECT_EQ(texts(*preview.find("errors")), (std::vector<std::string>{"没有上一版"}));
  EXPECT_EQ(preview.find("plan_id"), nullptr);
  EXPECT_EQ(preview.find("expires_in_sec"), nullptr);
}

// The data an interrupted upgrade left aside shows on the card and goes
// back through a plan like the other plug-in changes; what the plug-in
// wrote into its state/ meanwhile goes to the trash, never away.
TEST_F(PluginsApiTest, KeptDataOfAnInterruptedUpgradeIsRestoredOrDiscardedThroughAPlan) {
  const fs::path state = dir_ / "plugins" / "demo" / "state";
  put(state / "pki" / "new-cert.pem", "new");
  const auto leave = [&](const std::string& stamp) {
    const std::string name = fmt::format("install-demo-{}-2147483000-1", stamp);
    put(dir_ / "plugins" / ".staging" / name / "state" / "pki" / "own-cert.pem", "own");
    return name;
  };
  const auto plan = [&](const std::string& action) {
    const ClientResponse res = post_json("/api/plugins/plan", fmt::format(R"({{"action":"{}","id":"demo"}})", action));
    EXPECT_EQ(res.status, 200) << res.body;
    return parsed(res);
  };
  const auto apply = [&](const j::Value& preview) {
    return post_json("/api/plugins/apply", fmt::format(R"({{"plan_id":"{}"}})", preview.find("plan_id")->as_string()));
  };

  EXPECT_EQ(card("demo").find("kept_state"), nullptr) << "written only when there is some";
  const j::Value none = plan("restore_state");
  EXPECT_TRUE(none.find("blocked")->as_bool());
  EXPECT_EQ(texts(*none.find("errors")), (std::vector<std::string>{"没有留下的数据"}));

  const std::string first = leave("20261230100000");
  const j::Value kept = *card("demo").find("kept_state");
  EXPECT_EQ(kept.find("name")->as_string(), first);
  EXPECT_EQ(kept.find("files")->as_unsigned(), 1u);
  EXPECT_GE(kept.find("current_files")->as_unsigned(), 1u);

  const j::Value restore = plan("restore_state");
  EXPECT_EQ(restore.find("action")->as_string(), "restore_plugin_state");
  ASSERT_TRUE(restore.find("executable")->as_bool()) << j::to_compact(restore);
  ASSERT_EQ(restore.find("warnings")->as_array().size(), 1u);
  EXPECT_NE(restore.find("warnings")->as_array().at(0).as_string().find("挪到 plugins/.trash，不会删除"),
            std::string::npos);
  // A caller elsewhere can neither plan nor confirm it.
  Headers from_afar = remote();
  from_afar.emplace_back("content-type", "application/json");
  EXPECT_EQ(send("POST", "/api/plugins/plan", R"({"action":"restore_state","id":"demo"})", from_afar).status, 403);
  EXPECT_EQ(send("POST", "/api/plugins/apply",
                 fmt::format(R"({{"plan_id":"{}"}})", restore.find("plan_id")->as_string()), from_afar)
                .status,
            403);
  const ClientResponse restored = apply(restore);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(read(state / "pki" / "own-cert.pem"), "own");
  EXPECT_FALSE(fs::exists(state / "pki" / "new-cert.pem"));
  const std::string replaced = parsed(restored).find("details")->find("replaced")->as_string();
  EXPECT_EQ(read(fs::path(replaced) / "pki" / "new-cert.pem"), "new");
  EXPECT_EQ(card("demo").find("kept_state"), nullptr);
  EXPECT_NE(log_holding("demo", "[本体] 已恢复中断操作留下的数据 state").find("已恢复中断操作留下的数据 state"),
            std::string::npos);

  leave("20261230110000");
  const j::Value discard = plan("discard_state");
  EXPECT_EQ(discard.find("action")->as_string(), "discard_plugin_state");
  const ClientResponse discarded = apply(discard);
  ASSERT_EQ(discarded.status, 200) << discarded.body;
  const std::string trash = parsed(discarded).find("details")->find("trash")->as_string();
  EXPECT_EQ(read(fs::path(trash) / "pki" / "own-cert.pem"), "own");
  EXPECT_EQ(read(state / "pki" / "own-cert.pem"), "own") << "the state in use stays";
  EXPECT_EQ(card("demo").find("kept_state"), nullptr);
}

// Remote callers may look and switch, never manage. The managing routes
// refuse them by their head, before the body is read; only a refusal that
// the head decides too (the content type) comes first.
TEST_F(PluginsApiTest, RemoteCallersAreRefusedTheManagingRoutes) {
  const std::string zip = zip_of(declarative("newone", "0.1.0"));
  struct Case {
    std::string target;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/plugins/plan", R"({"action":"uninstall","id":"demo"})", "application/json", 403},
      {"/api/plugins/apply", R"({"plan_id":"p1"})", "application/json", 403},
      {"/api/plugins/upload", zip, "application/zip", 403},
      {"/api/plugins/demo/tools", R"({"tool":"echo","lent":false})", "application/json", 403},
      {"/api/plugins/plan", "not json", "text/plain", 415},
      {"/api/plugins/apply", R"({"id":"p1"})", "application/json", 403},
      {"/api/plugins/demo/tools", R"({"lent":false})", "application/json", 422},
  };
  for (const Case& c : cases) {
    Headers headers = remote();
    headers.emplace_back("content-type", c.content_type);
    const ClientResponse res = send("POST", c.target, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.target << " " << res.body;
    if (c.status == 403) {
      EXPECT_EQ(error_of(res), api::kPluginManage) << c.target;
    }
  }
  EXPECT_FALSE(fs::exists(uploads()));
  EXPECT_FALSE(card("demo").find("tools")->as_array().at(0).find("lent_overridden")->as_bool()) << "nothing lent";
}

// A page of another site open in the local browser, or one that reaches the
// server through a name of its own, gets nowhere.
TEST_F(PluginsApiTest, CrossSiteAndForeignHostRequestsAreRefused) {
  const std::string zip = zip_of(declarative("newone", "0.1.0"));
  struct Case {
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/api/plugins/plan", R"({"action":"uninstall","id":"demo"})"},
      {"/api/plugins/apply", R"({"plan_id":"p1"})"},
      {"/api/plugins/upload", zip},
  };
  for (const Case& c : cases) {
    const ClientResponse cross = post_json(c.target, c.body, {{"origin", "http://evil.example"}});
    EXPECT_EQ(cross.status, 403) << c.target;
    EXPECT_EQ(error_of(cross), net::kCrossSiteRefusal) << c.target;
    const ClientResponse rebound = post_json(c.target, c.body, {{"host", "evil.example"}});
    EXPECT_EQ(rebound.status, 421) << c.target;
  }
  EXPECT_FALSE(fs::exists(uploads()));
  EXPECT_TRUE(card("demo").find("id")) << "nothing was uninstalled";
}

}  // namespace
}  // namespace vexa::server::api
