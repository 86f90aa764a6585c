// The scaffold: the generated file sets against the files in
// tests/data/scaffold/<case>/, the next steps, the refusals in order, the
// tool name, the preset, and names that would break the templates.

#include "vexa-plugins/src/scaffold.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugins::host {
namespace {

namespace json = core::json;
using Strings = std::vector<std::string>;

// The six next steps, for the tool demo_ab_hello and the id demo-ab.
const Strings kSteps = {
    "把这些文件写到用户本机的一个开发目录（不要直接写进 <数据目录>/plugins）",
    "cargo build --release 后把 target/release/demo-ab（Windows 是 demo-ab.exe）拷到 bin/ 下；target/ 不会被安装拷走",
    "页面在 web/index.html；装好后到插件页点卡片上的「打开」看效果",
    "vexa_plugin_validate {path: 开发目录} 校验",
    R"(vexa_plugin_try {path, tool: "demo_ab_hello", arguments: {}} 隔离试跑)",
    "vexa_plugin_install {path} 出安装计划，给用户确认后 vexa_apply_plan",
};

// Takes the steps by their number counted from 1, so only 1 to 6 are valid. The index is not
// checked.
Strings steps(std::initializer_list<int> numbers) {
  Strings out;
  for (const int n : numbers) out.push_back(kSteps[n - 1]);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// difference in content. Binary mode makes line ends count.
std::string golden(const std::string& file) {
  std::ifstream in(std::string(VEXA_TEST_DATA_DIR) + "/scaffold/" + file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets only the id, the name and the language. The other members keep the defaults of the request,
// under which the skill and the preset are made and the page is not.
ScaffoldRequest demo(std::string lang) {
  ScaffoldRequest r;
  r.id = "demo-ab";
  r.name = "演示插件";
  r.lang = std::move(lang);
  return r;
}

// A refusal fails the test but returns an empty result, so a caller that looks for a file in it
// finds none.
ScaffoldResult made(const ScaffoldRequest& r) {
  auto out = scaffold(r);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? std::move(*out) : ScaffoldResult{};
}

// The pointer leads into `r` and is valid only while that result lives. Null means no file has
// exactly this path.
const std::string* content_of(const ScaffoldResult& r, const std::string& path) {
  for (const ScaffoldFile& f : r.files) {
    if (f.path == path) return &f.content;
  }
  return nullptr;
}

// Needs a plugin.json among the files. The value is returned on its own, so it can be taken from a
// temporary result.
json::Value manifest_of(const ScaffoldResult& r) {
  auto v = json::parse_value(*content_of(r, "plugin.json"));
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

// The steps depend on the request: the second appears only for Rust, the third only with a page,
// and the fifth only with a program to try, so "none" leaves it out.
TEST(ScaffoldTest, FileSetsAndNextStepsMatchTheGoldenFiles) {
  ScaffoldRequest node = demo("node");
  node.with_ui = true;
  ScaffoldRequest rust = demo("rust");
  rust.with_ui = true;
  ScaffoldRequest bare = demo("none");
  bare.with_skill = false;
  bare.with_ask = false;
  ScaffoldRequest notes = demo("none");
  notes.with_ui = true;
  notes.with_ask = false;
  const struct {
    const char* folder;
    ScaffoldRequest request;
    Strings files;
    Strings next;
  } cases[] = {
      {"python", demo("python"), {"plugin.json", "server.py", "skills/demo-ab-guide/SKILL.md"}, steps({1, 4, 5, 6})},
      {"node-ui",
       node,
       {"plugin.json", "server.js", "skills/demo-ab-guide/SKILL.md", "web/index.html"},
       steps({1, 3, 4, 5, 6})},
      {"rust-ui",
       rust,
       {"plugin.json", "Cargo.toml", "src/main.rs", "skills/demo-ab-guide/SKILL.md", "web/index.html"},
       steps({1, 2, 3, 4, 5, 6})},
      {"none-bare", bare, {"plugin.json"}, steps({1, 4, 6})},
      {"none-ui", notes, {"plugin.json", "skills/demo-ab-guide/SKILL.md", "web/index.html"}, steps({1, 3, 4, 6})},
  };
  // The loop sees only files that were generated. One that is missing is caught by the list of
  // paths, which also fixes their order.
  for (const auto& c : cases) {
    const ScaffoldResult r = made(c.request);
    Strings paths;
    for (const ScaffoldFile& f : r.files) {
      paths.push_back(f.path);
      EXPECT_EQ(f.content, golden(std::string(c.folder) + "/" + f.path)) << c.folder << "/" << f.path;
    }
    EXPECT_EQ(paths, c.files) << c.folder;
    EXPECT_EQ(r.next_steps, c.next) << c.folder;
  }
}

// With no program, page, skill or preset, the plug-in would have no extension point, so a preset
// is made although with_ask is false. The asked-for "oee" does not reach the manifest, since
// without a program nothing could read the data.
TEST(ScaffoldTest, ADeclarativePluginWithoutSkillOrAskGetsThePreset) {
  ScaffoldRequest r = demo("none");
  r.with_skill = false;
  r.with_ask = false;
  r.data_access = {"oee"};
  const json::Value m = manifest_of(made(r));
  EXPECT_EQ(json::to_compact(m),
            R"({"description":"（一句话说明）","id":"demo-ab","name":"演示插件","provides":{"ask":[{"prompt":)"
            R"("请使用「演示插件」插件帮我……（写清楚要 AI 做什么、怎么汇报）","sub":"（一句话说明这个场景）",)"
            R"("title":"演示插件"}]},"version":"0.1.0"})");
  r.with_skill = true;
  EXPECT_EQ(manifest_of(made(r)).find("provides"), nullptr) << "a skill is an extension point of its own";
}

// Only the first problem is reported, in the order id, language, data areas. The first row is
// wrong in all three and gets the message about the id, and the row with "Python" and "foo" gets
// the one about the language.
TEST(ScaffoldTest, RefusalsComeInTheirOrder) {
  const std::string id_message = "不合规：小写字母开头，只用小写字母、数字、短横线，2–24 个字符，不能以 vexa 开头";
  const struct {
    const char* id;
    const char* lang;
    Strings areas;
    std::string message;
  } cases[] = {
      {"Demo", "go", {"foo"}, "id「Demo」" + id_message},
      {"a", "python", {}, "id「a」" + id_message},
      {"x--y", "python", {}, "id「x--y」" + id_message},
      {"demo-", "python", {}, "id「demo-」" + id_message},
      {"vexa-tools", "python", {}, "id「vexa-tools」" + id_message},
      {"demo", "Python", {"foo"}, "lang 只能是 python / node / rust / none"},
      {"demo", "go", {}, "lang 只能是 python / node / rust / none"},
      {"demo", "python", {"alarms", "foo"}, "data_access 只能是 history / alarms / tags / oee"},
  };
  for (const auto& c : cases) {
    ScaffoldRequest r = demo(c.lang);
    r.id = c.id;
    r.data_access = c.areas;
    auto out = scaffold(r);
    ASSERT_FALSE(out) << c.id << " " << c.lang;
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(out.error().kind(), core::ErrorKind::kInvalid);
  }
}

// A blank name counts as none. The default then comes from the id, with dashes turned into
// underscores: demo-ab gives demo_ab_hello.
TEST(ScaffoldTest, TheToolNameIsTrimmedOrMadeFromTheId) {
  const struct {
    const char* given;
    const char* tool;
  } cases[] = {{"  my_tool ", "my_tool"}, {"   ", "demo_ab_hello"}, {"", "demo_ab_hello"}};
  for (const auto& c : cases) {
    ScaffoldRequest r = demo("python");
    r.tool = c.given;
    r.data_access = {"alarms", "tags"};
    const ScaffoldResult out = made(r);
    const json::Value m = manifest_of(out);
    EXPECT_EQ(json::to_compact(*m.find("tools")), fmt::format(R"(["{}"])", c.tool)) << c.given;
    EXPECT_EQ(json::to_compact(*m.find("data_access")), R"(["alarms","tags"])");
    EXPECT_NE(content_of(out, "server.py")->find(fmt::format(R"(TOOL_NAME = "{}")", c.tool)), std::string::npos);
    // Without a page the steps are 1, 4, 5 and 6, so index 2 is the trial step. Doubled braces are
    // literal ones for fmt.
    EXPECT_EQ(out.next_steps[2],
              fmt::format(R"(vexa_plugin_try {{path, tool: "{}", arguments: {{}}}} 隔离试跑)", c.tool));
  }
}

// A preset title may have 16 characters, so the last of the 17 is dropped there. The prompt, the
// manifest's name and the generated files keep the full name.
TEST(ScaffoldTest, ALongDisplayNameIsCutInThePresetTitleOnly) {
  ScaffoldRequest r = demo("python");
  r.with_ui = true;
  r.name = "一二三四五六七八九十甲乙丙丁戊己庚";  // 17 characters
  const ScaffoldResult out = made(r);
  const json::Value m = manifest_of(out);
  const json::Value& preset = m.find("provides")->find("ask")->as_array().at(0);
  EXPECT_EQ(preset.find("title")->as_string(), "一二三四五六七八九十甲乙丙丁戊己");
  EXPECT_NE(preset.find("prompt")->as_string().find(r.name), std::string::npos);
  EXPECT_EQ(m.find("name")->as_string(), r.name);
  for (const char* file : {"server.py", "skills/demo-ab-guide/SKILL.md", "web/index.html"}) {
    EXPECT_NE(content_of(out, file)->find(r.name), std::string::npos) << file;
  }
}

// The name carries a quote, a script end, a line break and a "#", and the tool a quote and markup,
// so each place they are put in has something to escape.
TEST(ScaffoldTest, NamesThatWouldBreakTheTemplatesAreEscapedForEachPlace) {
  ScaffoldRequest r = demo("node");
  r.with_ui = true;
  r.name = "坏\"名</script>\n#";
  r.tool = "t\"</script><b>";
  const ScaffoldResult out = made(r);
  const std::string& page = *content_of(out, "web/index.html");
  // The first and the last match being the same means there is no second script end, which would
  // close the page's script early.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << "only the page's own script end";
  EXPECT_NE(page.find(R"(const TOOL = "t\"\u003c/script>\u003cb>";)"), std::string::npos);
  EXPECT_NE(page.find("<title>坏&quot;名&lt;/script&gt;\n#</title>"), std::string::npos);
  EXPECT_NE(page.find("调用 t&quot;&lt;/script&gt;&lt;b&gt;</button>"), std::string::npos);
  // This program is not embedded in a page, so "</script>" stays as it is and only the quote and
  // the line break are escaped.
  const std::string& program = *content_of(out, "server.js");
  EXPECT_NE(program.find(R"(const TOOL_NAME = "t\"</script><b>";)"), std::string::npos);
  EXPECT_NE(program.find(R"(title: "坏\"名</script>\n#",)"), std::string::npos);
  // A line break kept here would end the comment and turn the rest of the name into code.
  EXPECT_NE(program.find("// 坏\"名</script> #：Orvanta 插件"), std::string::npos) << "the comment stays one line";
  const std::string& skill = *content_of(out, "skills/demo-ab-guide/SKILL.md");
  // In the quoted YAML text the line break becomes \x0a, so the description stays on one line of
  // the head.
  EXPECT_NE(skill.find(R"(description: "坏\"名</script>\x0a#的使用说明：什么时候用、怎么调用、结果怎么看。")"),
            std::string::npos)
      << skill;
  // The heading gets a space in its place. Otherwise the "#" would begin a line of its own.
  EXPECT_NE(skill.find("\n# 坏\"名</script> #\n"), std::string::npos);
  // Parsing the manifest gives back the name as typed, line break included.
  EXPECT_EQ(manifest_of(out).find("name")->as_string(), r.name);
}

}  // namespace
}  // namespace vexa::plugins::host
