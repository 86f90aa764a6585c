// Plug-in views: the 33 members of the JSON form, the state rules, the tool
// rows and the times on the host's clock.
#include "vexa-plugins/src/plugin_views.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// In alphabetical order, because the test compares it with the keys in the order the JSON object
// gives them. A new member has to be added at its sorted place.
const Strings kMembers = {"ask",          "author",       "compat",
                          "compat_notes", "data_access",  "description",
                          "dir",          "enabled",      "extension_points",
                          "homepage",     "icon",         "id",
                          "installed_at", "kind",         "last_error",
                          "name",         "pid",          "prev_version",
                          "restarts",     "retry_in_sec", "run_command",
                          "service",      "skills",       "source",
                          "state",        "state_label",  "tags",
                          "tools",        "ui_entry",     "ui_tool",
                          "uptime_sec",   "version",      "warnings"};

class PluginViewsTest : public testing::HostFixture {
 protected:
  // A missing view fails the test but yields a null value instead of dereferencing an empty
  // optional.
  j::Value view_of(const std::string& id) {
    const std::optional<PluginView> v = plugin_view(*host_, id);
    EXPECT_TRUE(v) << id;
    return v ? plugin_view_to_value(*v) : j::Value();
  }
  // Both helpers dereference the found member without a check, so `key` must be present; word()
  // also needs it to be a string, so nullable members go through is_null() first where null is
  // possible.
  static std::string word(const j::Value& v, std::string_view key) { return v.find(key)->as_string(); }
  static bool is_null(const j::Value& v, std::string_view key) { return v.find(key)->kind() == j::Kind::kNull; }
};

TEST_F(PluginViewsTest, EveryKindOfPluginHasAllMembersAndItsState) {
  make_plugin("proc", {"bin/test_plugin", {"mcp", "two words", ""}, {}});
  make_plugin("off");
  testing::write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  // The manifest's id differs from the folder's name, which is what makes this plug-in broken. Its
  // view then takes id and name from the folder.
  testing::write_plugin(store::plugin_dir(paths_, "broken"), "other", "1.0.0");
  // Written before the host opens. "off" and "broken" are switched off, yet "broken" still shows
  // the state broken: a damaged manifest outranks the switch.
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) {
    s.plugins["off"].enabled = false;
    s.plugins["broken"].enabled = false;
  }));
  open_host();
  // Gives the disabled plug-in a failure as well, to show that its state stays "disabled" and that
  // no retry time appears.
  record_failure(*host_, *entry("off"), "坏了");
  struct Case {
    std::string id, state, label, kind;
  };
  // Sorted by id, the order in which the views come, and not the order of creation above. The
  // checks after the loop pick views by these positions.
  const Case cases[] = {
      {"broken", "broken", "说明书损坏", "declarative"},
      {"decl", "declarative", "已启用（声明式）", "declarative"},
      {"off", "disabled", "已停用", "process"},
      {"proc", "stopped", "待启动", "process"},
  };
  const j::Value all = plugin_views_to_value(plugin_views(*host_));
  ASSERT_EQ(all.as_array().size(), std::size(cases));
  std::vector<std::pair<std::string, std::string>> versions;
  for (const j::Value& v : all.as_array()) versions.emplace_back(word(v, "id"), word(v, "version"));
  // installed_versions builds its pairs apart from the views, so both the values and their order
  // are compared.
  EXPECT_EQ(installed_versions(*host_), versions) << "the ids and versions the views show";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const j::Value& v = all.as_array()[i];
    Strings keys;
    for (const auto& [key, value] : v.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, kMembers) << c.id;
    EXPECT_EQ(word(v, "id"), c.id);
    EXPECT_EQ(word(v, "state"), c.state) << c.id;
    EXPECT_EQ(word(v, "state_label"), c.label) << c.id;
    EXPECT_EQ(word(v, "kind"), c.kind) << c.id;
    EXPECT_TRUE(is_null(v, "service")) << c.id;
  }
  const j::Value& broken = all.as_array()[0];
  EXPECT_EQ(word(broken, "name"), "broken");
  EXPECT_FALSE(broken.find("enabled")->as_bool());
  EXPECT_FALSE(is_null(broken, "last_error"));
  EXPECT_TRUE(broken.find("extension_points")->as_array().empty());
  EXPECT_TRUE(is_null(all.as_array()[1], "run_command"));
  EXPECT_TRUE(is_null(all.as_array()[2], "retry_in_sec")) << "a disabled plug-in shows no retry";
  const j::Value& proc = all.as_array()[3];
  // The arguments are "mcp", "two words" and an empty one. The empty one still gets its separating
  // space, which is the blank at the end.
  EXPECT_EQ(word(proc, "run_command"), "bin/test_plugin mcp two words ") << "joined without quoting";
  EXPECT_TRUE(proc.find("enabled")->as_bool());
  EXPECT_EQ(word(proc, "installed_at"), "");
  EXPECT_EQ(word(proc, "dir"), store::plugin_dir(paths_, "proc").string());
}

TEST_F(PluginViewsTest, AFolderNameThatIsNoUtf8IsShownAsValidText) {
  // The byte FF occurs nowhere in valid UTF-8, so the name cannot go into JSON as it is. One
  // U+FFFD stands for it in both the id and the dir.
  const fs::path dir = paths_.plugins / "bad\xFFname";
  testing::write_plugin(dir, "bad", "1.0.0");
  open_host();
  const std::string text = j::to_compact(plugin_views_to_value(plugin_views(*host_)));
  EXPECT_TRUE(core::is_valid_utf8(text)) << text;
  // Reading the text back shows that the output parses as JSON too, beyond being valid UTF-8.
  const auto read = j::read_bytes<j::Value>(text);
  ASSERT_TRUE(read) << text;
  ASSERT_EQ(read->as_array().size(), 1u);
  const j::Value& v = read->as_array()[0];
  EXPECT_EQ(word(v, "id"), "bad\uFFFDname");
  EXPECT_EQ(word(v, "dir"), (paths_.plugins / "bad\uFFFDname").string());
}

TEST_F(PluginViewsTest, ToolRowsBeforeAndAfterAStartWithLending) {
  make_plugin("demo", {"bin/test_plugin", {"mcp", "tools=echo:ro"}, {}});
  open_host();
  // Makes a new view on each call and returns its tools by value, so every check sees the state of
  // that moment and no reference into a temporary survives.
  auto tools = [&] { return plugin_view(*host_, "demo")->tools; };
  ASSERT_EQ(tools().size(), 1u);
  EXPECT_EQ(tools()[0].name, "echo");
  EXPECT_EQ(tools()[0].title, "echo");
  EXPECT_EQ(tools()[0].mcp_name, "plugin__demo__echo");
  // Before the first start only the manifest is known: the title falls back to the name, and the
  // tool counts as neither read-only nor lent although the program will report it as read-only.
  EXPECT_FALSE(tools()[0].available);
  EXPECT_FALSE(tools()[0].read_only);
  EXPECT_FALSE(tools()[0].lent);

  runtime_.block_on(start_session(host_, entry("demo")));
  const ToolView started = tools()[0];
  EXPECT_TRUE(started.available);
  EXPECT_EQ(started.description, "测试工具");
  EXPECT_TRUE(started.read_only);
  // Lent without any setting, because the program reported it as read-only; lent_overridden stays
  // false until the settings name the tool.
  EXPECT_TRUE(started.lent);
  EXPECT_FALSE(started.lent_overridden);
  const j::Value running = view_of("demo");
  EXPECT_EQ(word(running, "state"), "running");
  // The host's clock has not been advanced since the start, so the uptime is exactly 0.
  EXPECT_EQ(running.find("uptime_sec")->as_unsigned(), 0u);
  EXPECT_FALSE(is_null(running, "pid"));

  // Changed while the session runs: the next view shows the new choice without a restart.
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["demo"].tools["echo"] = false; }));
  EXPECT_FALSE(tools()[0].lent);
  EXPECT_TRUE(tools()[0].lent_overridden);
  EXPECT_EQ(j::to_compact(*view_of("demo").find("tools")),
            R"([{"available":true,"description":"测试工具","lent":false,"lent_overridden":true,)"
            R"("mcp_name":"plugin__demo__echo","name":"echo","read_only":true,"title":"echo"}])");
}

TEST_F(PluginViewsTest, RetryCountsDownInWholeSeconds) {
  make_plugin("demo");
  open_host();
  record_failure(*host_, *entry("demo"), "一");
  record_failure(*host_, *entry("demo"), "二");  // retry in 2 s
  record_failure(*host_, *entry("demo"), "三");  // retry in 4 s
  // 1.3 s of the 4 s wait pass, leaving 2.7 s, which is shown as 2: the rest is cut off, not
  // rounded.
  advance(1300ms);
  const j::Value waiting = view_of("demo");
  EXPECT_EQ(word(waiting, "state"), "faulted");
  EXPECT_EQ(waiting.find("retry_in_sec")->as_unsigned(), 2u) << "2.7 s left";
  EXPECT_EQ(word(waiting, "last_error"), "三");
  // Now 4.3 s have passed, more than the wait. The count stops at 0 and does not wrap around as an
  // unsigned number would.
  advance(3s);
  EXPECT_EQ(view_of("demo").find("retry_in_sec")->as_unsigned(), 0u);
  EXPECT_FALSE(plugin_view(*host_, "nobody"));
}

TEST_F(PluginViewsTest, AConvertedPluginShowsItsServiceAndReportedTools) {
  const fs::path dir = store::plugin_dir(paths_, "kv");
  // This manifest declares no "tools", so the rows can come only from what the program reports
  // once it runs. It reports two, echo and write_value.
  testing::put(dir / store::kManifestFile,
               R"({"id":"kv","name":"外来","description":"d","version":"2.0.0",)"
               R"("run":{"command":"bin/test_plugin","args":["mcp","tools=echo:ro,write_value"]},)"
               R"("service":{"command":"bin/test_plugin","args":["service"],"label":"后台","autostart":false}})");
  put_program(dir / "bin" / "test_plugin");
  open_host();
  EXPECT_TRUE(plugin_view(*host_, "kv")->tools.empty()) << "no rows before the first start";
  runtime_.block_on(start_session(host_, entry("kv")));
  const j::Value v = view_of("kv");
  EXPECT_EQ(word(v, "compat"), "kelvane");
  EXPECT_EQ(v.find("tools")->as_array().size(), 1u) << "the hidden write-like tool has no row";
  // Starting the session leaves the service alone: with autostart false it has no pid and is not
  // running. Its command is joined with its arguments as run_command is.
  EXPECT_EQ(j::to_compact(*v.find("service")),
            R"({"autostart":false,"command":"bin/test_plugin service","label":"后台","last_error":null,)"
            R"("pid":null,"restarts":0,"running":false})");
}

// Tool rows of reported lists with repeated names, names that are no text,
// entries that are no objects and declared tools nobody reported: each row
// shows the first reported tool of its name.
TEST_F(PluginViewsTest, ToolRowsShowTheFirstReportedToolOfEachName) {
  struct Case {
    std::string id;
    std::string manifest;  // the members after "version"
    std::string reported;  // the program's tool list
    std::string expected;  // the view's tools
  };
  // The first "b" has a title and the read-only hint, the second a description; the first "a" has
  // a description and the second a title. A row that mixed two entries of one name would therefore
  // show. The hint of "d" is the text "yes", not true, and does not make it read-only.
  const std::string kReported =
      R"([{"name":"b","title":"B1","annotations":{"readOnlyHint":true}},{"name":"a","description":"A"},)"
      R"({"name":"b","title":"B2","description":"second"},{"name":7},3,"c",{"title":"nameless"},)"
      R"({"name":"d","annotations":{"readOnlyHint":"yes"}},{"name":"a","title":"A2"}])";
  // "native" declares its tools, so its rows follow the manifest, with the repeated "b" shown
  // twice and "ghost" unavailable. "converted" declares none, so its rows follow the report: b, a,
  // b, d, a, without the entries that have no text name. In both, each "a" has the title "a" and
  // not "A2", which belongs to the second entry. In "empty" the tool is lent though unavailable,
  // since the setting alone decides that.
  const Case cases[] = {
      {"native", R"("tools":["a","b","ghost","b","d"])", kReported,
       R"([{"available":true,"description":"A","lent":true,"lent_overridden":true,"mcp_name":"plugin__native__a",)"
       R"("name":"a","read_only":false,"title":"a"},)"
       R"({"available":true,"description":"","lent":false,"lent_overridden":true,"mcp_name":"plugin__native__b",)"
       R"("name":"b","read_only":true,"title":"B1"},)"
       R"({"available":false,"description":"","lent":false,"lent_overridden":false,)"
       R"("mcp_name":"plugin__native__ghost","name":"ghost","read_only":false,"title":"ghost"},)"
       R"({"available":true,"description":"","lent":false,"lent_overridden":true,"mcp_name":"plugin__native__b",)"
       R"("name":"b","read_only":true,"title":"B1"},)"
       R"({"available":true,"description":"","lent":false,"lent_overridden":false,"mcp_name":"plugin__native__d",)"
       R"("name":"d","read_only":false,"title":"d"}])"},
      {"converted", R"("run":{"command":"bin/x","args":[]},"service":{"command":"bin/x","args":[],"label":"l"})",
       kReported,
       R"([{"available":true,"description":"","lent":false,"lent_overridden":true,"mcp_name":"plugin__converted__b",)"
       R"("name":"b","read_only":true,"title":"B1"},)"
       R"({"available":true,"description":"A","lent":true,"lent_overridden":true,"mcp_name":"plugin__converted__a",)"
       R"("name":"a","read_only":false,"title":"a"},)"
       R"({"available":true,"description":"","lent":false,"lent_overridden":true,"mcp_name":"plugin__converted__b",)"
       R"("name":"b","read_only":true,"title":"B1"},)"
       R"({"available":true,"description":"","lent":false,"lent_overridden":false,"mcp_name":"plugin__converted__d",)"
       R"("name":"d","read_only":false,"title":"d"},)"
       R"({"available":true,"description":"A","lent":true,"lent_overridden":true,"mcp_name":"plugin__converted__a",)"
       R"("name":"a","read_only":false,"title":"a"}])"},
      {"empty", R"("tools":["a"])", "[]",
       R"([{"available":false,"description":"","lent":true,"lent_overridden":true,"mcp_name":"plugin__empty__a",)"
       R"("name":"a","read_only":false,"title":"a"}])"},
  };
  for (const Case& c : cases) {
    testing::put(
        store::plugin_dir(paths_, c.id) / store::kManifestFile,
        fmt::format(R"({{"id":"{}","name":"{}","description":"d","version":"1.0.0",{}}})", c.id, c.id, c.manifest));
  }
  // "a" is forced on and "b" off against their defaults: "a" is not read-only and "b" is. "d" and
  // "ghost" have no setting, so their rows show lent_overridden false.
  ASSERT_TRUE(store::update_settings(paths_, [&](store::Settings& s) {
    for (const Case& c : cases) {
      s.plugins[c.id].tools["a"] = true;
      s.plugins[c.id].tools["b"] = false;
    }
  }));
  open_host();
  for (const Case& c : cases) {
    const auto reported = j::parse_value(c.reported);
    ASSERT_TRUE(reported) << c.id;
    // The list goes straight into the status and no program is started, which allows malformed
    // entries. Rows count as available by this list, not by a running process.
    entry(c.id)->status().update([&](ProcessStatus& s) { s.tools = reported->as_array(); });
  }
  const j::Value all = plugin_views_to_value(plugin_views(*host_));
  for (const Case& c : cases) {
    // Looked up by id because the views are not in the order of `cases`. The result is
    // dereferenced at once, so each case must have a view.
    const j::Value& listed = *std::find_if(all.as_array().begin(), all.as_array().end(),
                                           [&](const j::Value& v) { return word(v, "id") == c.id; });
    EXPECT_EQ(j::to_compact(*listed.find("tools")), c.expected) << c.id;
    // The single view and the full list must give the same rows for a plug-in.
    EXPECT_EQ(j::to_compact(*view_of(c.id).find("tools")), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace vexa::plugins::host
