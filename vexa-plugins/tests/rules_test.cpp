/*
 * Runs the manifest rules over a table of small plug-ins and compares the complete lists of errors
 * and warnings, in wording and in order. A case's manifest text is parsed and then checked against
 * a folder that holds just the files the case names, together with the system version and an
 * operating system. Parsing has to accept every manifest in the table, so the expected messages
 * all come from the check. A separate test builds links and folders on disk, which the table
 * cannot describe.
 */
#include "vexa-plugins/src/rules.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/version.hpp"

namespace vexa::plugins::manifest {
namespace {

namespace fs = std::filesystem;

// A manifest of the own flavour with the usual head and `members` after it.
std::string own(std::string_view members) {
  // The comma goes in only when there are members, since a trailing comma would make the text
  // invalid JSON. Members must not repeat id, name, description or version.
  return "{\"id\":\"demo\",\"name\":\"演示\",\"description\":\"一句话\",\"version\":\"0.1.0\"" +
         (members.empty() ? std::string() : "," + std::string(members)) + "}";
}
// A manifest of the foreign flavour (no version, so the own reading refuses it).
std::string foreign(std::string_view members) {
  // The head already has a run, so cases add other members only. Its python3 is not listed in
  // requires and still draws no warning, unlike in the own flavour.
  return "{\"id\":\"demo\",\"name\":\"演示\",\"description\":\"一句话\",\"run\":{\"command\":\"python3\"}" +
         (members.empty() ? std::string() : "," + std::string(members)) + "}";
}
// One extension point, for the cases about other members.
constexpr std::string_view kAsk = R"("provides":{"ask":[{"title":"t","prompt":"p"}]})";
// The given members come first and must not be empty, or the object would start its tail with two
// commas. They must not bring a provides of their own either.
std::string with_ask(std::string_view members) { return std::string(members) + "," + std::string(kAsk); }

// The default character takes three bytes in UTF-8, so the length cases tell characters from
// bytes: 30 of them are 90 bytes and still pass a limit of 30.
std::string chars(std::size_t n, std::string_view one = "字") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += one;
  return s;
}

// The name in the head has to equal the last part of the skill's folder, so this text fits only
// folders called demo.
constexpr std::string_view kSkill = "---\nname: demo\ndescription: 演示技能\n---\n正文\n";
// Expected when a manifest offers nothing to the system. A run alone does not count, so a program
// without tools gets this message after the one about its empty tools.
constexpr std::string_view kNoExtensionPoint =
    "这个插件没接任何扩展点：至少要有 tools、skills、provides.ask、provides.driver、ui 之一";
// A warning, not an error: the plug-in can still be installed, and naming python3 in requires
// silences it.
constexpr std::string_view kOutsideCommand =
    "run 用的是外部命令「python3」，建议在 requires 里写明（现场工控机常常没有 Python / Node）";
// Gives the driver cases a program and its requirement, so neither the missing-run error nor the
// outside-command warning mixes with the messages under test. It ends in a comma because more
// members follow.
const std::string kDriverWithRun = R"("run":{"command":"python3"},"requires":["python3"],)";

// One row of the table. Empty lists are expectations too: such a case demands that the check says
// nothing, so an extra message fails it as surely as a missing one.
struct Case {
  std::string what;
  std::string manifest;
  // Paths are relative to the case's own folder, and missing parent folders are created. A case
  // about a missing file simply leaves it out here.
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::string> errors;
  // The defaults let most rows stop after the errors. A row that sets the operating system has to
  // write out its warnings first, even when they are empty.
  std::vector<std::string> warnings = {};
  // Decides which override of run is looked up on disk. With Linux, a missing macOS program goes
  // unreported, though its path and arguments are still judged.
  Os os = Os::kLinux;
};

// Builds the rows anew on each call. Several limits are tested from both sides: a name of 30
// characters passes and 31 fails, a converted name passes at 80 and fails at 81, a description
// passes at 200 and fails at 201. Other rows break several rules at once to fix the order of the
// messages. The id "vexa-" fails both the form and the reserved beginning, in that order, while
// "Vexa" fails only the form, because the beginning is compared with its case.
std::vector<Case> cases() {
  // Seven presets are one more than allowed, and the third has a title of 17 characters, one more
  // than its limit of 16. Both messages are expected, so exceeding the count does not stop the
  // check of the single presets.
  const std::string ask7 = [] {
    std::string list;
    for (int i = 1; i <= 7; ++i) {
      // The list is still empty only on the first round, which therefore gets no comma in front.
      list +=
          std::string(list.empty() ? "" : ",") + "{\"title\":\"" + (i == 3 ? chars(17) : "t") + "\",\"prompt\":\"p\"}";
    }
    return "\"provides\":{\"ask\":[" + list + "]}";
  }();
  return {
      {"a manifest that passes", own(kAsk), {}, {}},
      {"an id with the reserved beginning",
       R"({"id":"vexa-tools","name":"n","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"id 不能以 vexa 开头（留给本体）"}},
      {"an id of the other reserved beginning",
       R"({"id":"orvanta2","name":"n","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"id 不能以 vexa 开头（留给本体）"}},
      {"an id with a capital letter",
       R"({"id":"Vexa","name":"n","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"id「Vexa」不合规：小写字母开头，只用小写字母、数字、短横线，2–24 个字符"}},
      {"an id ending in a dash",
       R"({"id":"vexa-","name":"n","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"id「vexa-」不合规：小写字母开头，只用小写字母、数字、短横线，2–24 个字符", "id 不能以 vexa 开头（留给本体）"}},
      {"a name of 30 characters",
       R"({"id":"demo","name":" )" + chars(30) + R"( ","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {}},
      {"a name of 31 characters",
       R"({"id":"demo","name":")" + chars(31) + R"(","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"name（中文显示名）不能为空，最多 30 个字"}},
      {"a converted name of 80 characters",
       R"({"id":"demo","name":")" + chars(80) + R"(","description":"d","run":["python3"]})",
       {},
       {}},
      {"a converted name of 81 characters",
       R"({"id":"demo","name":")" + chars(81) + R"(","description":"d","run":["python3"]})",
       {},
       {"name（中文显示名）不能为空，最多 80 个字"}},
      {"a blank name",
       R"({"id":"demo","name":" \u3000","description":"d","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"name（中文显示名）不能为空，最多 30 个字"}},
      {"a blank converted name",
       R"({"id":"demo","name":"  ","description":"d","run":["python3"]})",
       {},
       {"name（中文显示名）不能为空，最多 80 个字"}},
      {"a description of 200 characters",
       R"({"id":"demo","name":"n","description":")" + chars(200) + R"(","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {}},
      {"a description of 201 characters",
       R"({"id":"demo","name":"n","description":")" + chars(201) + R"(","version":"0.1.0",)" + std::string(kAsk) + "}",
       {},
       {"description（一句话说明）不能为空，最多 200 个字"}},
      {"a version of two parts",
       R"({"id":"demo","name":"n","description":"d","version":"1.2",)" + std::string(kAsk) + "}",
       {},
       {"version「1.2」要写成 1.2.3 这样的三段数字"}},
      {"a newer system asked for",
       own(with_ask(R"("min_app_version":"0.3.0")")),
       {},
       {"插件要求本体至少 0.3.0，当前是 0.2.0，先升级本体"}},
      {"this system asked for", own(with_ask(R"("min_app_version":"0.2.0")")), {}, {}},
      {"an older system asked for", own(with_ask(R"("min_app_version":"0.1.9-rc")")), {}, {}},
      {"a lowest version of two parts",
       own(with_ask(R"("min_app_version":"0.3")")),
       {},
       {"min_app_version「0.3」要写成三段数字"}},
      {"an icon in capitals", own(with_ask(R"("icon":"icon.SVG")")), {{"icon.SVG", "<svg/>"}}, {}},
      {"an icon of another kind",
       own(with_ask(R"("icon":"icon.jpg")")),
       {{"icon.jpg", "x"}},
       {"icon 只支持 .svg 或 .png"}},
      {"a missing icon of another kind", own(with_ask(R"("icon":"icon.jpg")")), {}, {"icon 文件不存在：icon.jpg"}},
      {"an icon outside the plug-in",
       own(with_ask(R"("icon":"../icon.svg")")),
       {{"icon.svg", "<svg/>"}},
       {"icon「../icon.svg」必须是插件里的相对路径"}},
      {"a driver reading through a write-like tool",
       own(kDriverWithRun + R"("tools":["probe","write_value"],)"
                            R"("provides":{"driver":["demo","probe","write_value",null,["demo","演示"]]})"),
       {},
       {"provides.driver.read 工具「write_value」疑似写设备，驱动插件严禁写值（D02）",
        "工具「write_value」看起来是往设备写值，插件不允许（架构决策 D02 只读）"}},
      {"a driver with undeclared tools",
       own(kDriverWithRun + R"("tools":["read"],"provides":{"driver":["demo","pr","read","browse",["demo","演示"]]})"),
       {},
       {"provides.driver.probe 指定的工具「pr」必须在 tools 列表中声明",
        "provides.driver.browse 指定的工具「browse」必须在 tools 列表中声明"}},
      {"a driver without a program and a proper description",
       own(R"("provides":{"driver":["Demo","probe","read",null,["demo"," "]]})"),
       {},
       {"provides.driver（采集驱动）必须声明 run 程序入口",
        "provides.driver.protocol「Demo」不合规：需小写字母开头，仅含小写字母/数字/短横线",
        "provides.driver.protocol_meta.protocol「demo」必须与 provides.driver.protocol「Demo」一致",
        "provides.driver.protocol_meta.display_name 不能为空",
        "provides.driver.probe 指定的工具「probe」必须在 tools 列表中声明",
        "provides.driver.read 指定的工具「read」必须在 tools 列表中声明"}},
      {"symbols and templates",
       own(R"("provides":{"ask":[["t","","p"]],"symbols":null,"templates":{}})"),
       {},
       {"provides.templates（模板）第二批才支持，现在不能装"}},
      {"symbols",
       own(R"("provides":{"ask":[["t","","p"]],"symbols":[]})"),
       {},
       {"provides.symbols（设备符号）第二批才支持，现在不能装"}},
      {"a page at the top",
       own(R"("ui":{"entry":"index.html"})"),
       {{"index.html", ""}},
       {"ui.entry「index.html」要放在插件的子目录里（如 web/index.html）：本体只对页面开放这个子目录，不开放插件程序和 state"}},
      {"a page in state",
       own(R"("ui":{"entry":"state/index.html"})"),
       {{"state/index.html", ""}},
       {"ui.entry 在 state/ 里，安装时这个目录不拷贝或不对页面开放；网页请放到 web/"}},
      {"a page that is a script",
       own(R"("ui":{"entry":"web/app.js"})"),
       {{"web/app.js", ""}},
       {"ui.entry 要指向 .html 文件"}},
      {"a page in capitals", own(R"("ui":{"entry":" web/INDEX.HTM "})"), {{"web/INDEX.HTM", ""}}, {}},
      {"a missing page", own(R"("ui":{"entry":"web/index.html"})"), {}, {"ui.entry 指向的文件不存在：web/index.html"}},
      {"a page outside the plug-in",
       own(R"("ui":{"entry":"web/../../x.html"})"),
       {},
       {"ui.entry「web/../../x.html」必须是插件里的相对路径"}},
      {"an outside command",
       own(R"("run":{"command":"python3"},"tools":["read"])"),
       {},
       {},
       {std::string(kOutsideCommand)}},
      {"an outside command that is required",
       own(R"("run":{"command":"python3"},"tools":["read"],"requires":["python3"])"),
       {},
       {}},
      {"a program in state",
       own(R"("run":{"command":"state/run.exe"},"tools":["read"])"),
       {{"state/run.exe", ""}},
       {"run.command「state/run.exe」在 state/ 里，安装时这个目录不拷贝；可执行文件请放到 bin/"}},
      {"a missing program in state",
       own(R"("run":{"command":"state/run.exe"},"tools":["read"])"),
       {},
       {"run.command「state/run.exe」在 state/ 里，安装时这个目录不拷贝；可执行文件请放到 bin/",
        "run 指向的文件不存在：state/run.exe"}},
      {"a program by an absolute path",
       own(R"("run":{"command":" /usr/bin/python3","args":["/x"]},"tools":["read"])"),
       {},
       {"run.command「/usr/bin/python3」只能是插件里的相对路径或命令名，不能写绝对路径、盘符或 .."}},
      {"an empty program",
       own(R"("run":{"command":" ","args":["/x"]},"tools":["read"],"requires":["x"])"),
       {},
       {"run.command 不能为空"}},
      {"machine-bound arguments",
       own(R"("run":{"command":"bin/app","args":["server.py","--root","C:/data","a..b","\\share","/opt",""]},"tools":["read"])"),
       {{"bin/app", ""}},
       {"run.args 里「C:/data」像本机绝对路径或 ..，只能引用插件里的相对路径",
        "run.args 里「a..b」像本机绝对路径或 ..，只能引用插件里的相对路径",
        "run.args 里「/opt」像本机绝对路径或 ..，只能引用插件里的相对路径"}},
      {"machine-bound arguments of a converted manifest",
       R"({"id":"demo","name":"n","run":{"command":"python3","args":["server.py","C:/data"]}})",
       {},
       {},
       {"run.args 里「C:/data」是本机路径：插件依赖这台电脑上的目录，换台电脑可能跑不起来"}},
      {"the overrides",
       own(R"("run":{"command":"bin/app","args":["-v"],"windows":{"command":"bin/app.exe"},)"
           R"("macos":{"command":"target/app","args":["/tmp"]},"linux":["bin/app-linux",[]]},"tools":["read"])"),
       {{"bin/app", ""}},
       {"run.macos.command「target/app」在 target/ 里，安装时这个目录不拷贝；可执行文件请放到 bin/",
        "run.macos.args 里「/tmp」像本机绝对路径或 ..，只能引用插件里的相对路径",
        "run 指向的文件不存在：bin/app-linux"}},
      {"the Windows program is the one that must exist",
       own(R"("run":{"command":"bin/app","windows":{"command":"bin/app.exe"}},"tools":["read"])"),
       {{"bin/app", ""}},
       {"run 指向的文件不存在：bin/app.exe"},
       {},
       Os::kWindows},
      {"environment keys",
       own(R"("run":{"command":"python3","env":{"PATH_EXTRA":"1","lower":"2","VEXA_X":"3","":"4"}},"tools":["read"],"requires":["python3"])"),
       {},
       {"run.env 的键「」只能用大写字母、数字、下划线", "run.env 不能设置本体保留的变量 VEXA_X",
        "run.env 的键「lower」只能用大写字母、数字、下划线"}},
      {"a reserved key of the wrong form",
       own(R"("run":{"command":"python3","env":{"VEXA_x":"1"}},"tools":["read"],"requires":["python3"])"),
       {},
       {"run.env 的键「VEXA_x」只能用大写字母、数字、下划线", "run.env 不能设置本体保留的变量 VEXA_x"}},
      {"required commands",
       own(with_ask(R"("requires":["node >= 18","py_3.11","  ","rm;ls","国"])")),
       {},
       {"requires 里「  」写法不对，写命令名就行（如 python3）",
        "requires 里「rm;ls」写法不对，写命令名就行（如 python3）",
        "requires 里「国」写法不对，写命令名就行（如 python3）"}},
      {"tools repeated and write-like",
       own(R"("run":{"command":"python3"},"requires":["python3"],"tools":["read_tags","read_tags","write_tag","Read","read_tags"])"),
       {},
       {"工具名「read_tags」重复", "工具「write_tag」看起来是往设备写值，插件不允许（架构决策 D02 只读）",
        "工具名「Read」不合规：小写字母开头，只用小写字母、数字、单个下划线，2–30 个字符", "工具名「read_tags」重复"}},
      {"a program without tools",
       own(R"("run":{"command":"python3"},"requires":["python3"])"),
       {},
       {"有 run 但 tools 是空的：程序式插件要在 tools 里列出它提供的工具", std::string(kNoExtensionPoint)}},
      {"tools without a program", own(R"("tools":["read"])"), {}, {"声明了 tools 就要有 run（插件程序入口）"}},
      {"a skill", own(R"("skills":["skills/demo/"])"), {{"skills/demo/SKILL.md", std::string(kSkill)}}, {}},
      {"two skills of one name",
       own(R"("skills":["a/demo","b\\demo"])"),
       {{"a/demo/SKILL.md", std::string(kSkill)}, {"b/demo/SKILL.md", std::string(kSkill)}},
       {"技能名「demo」重复"}},
      {"a skill folder in capitals",
       own(R"("skills":["skills/Demo"])"),
       {{"skills/Demo/SKILL.md", "---\nname: Demo\ndescription: d\n---\n"}},
       {"技能目录名「Demo」只能用小写字母、数字、短横线（会作为技能名装进 AI 助手）"}},
      {"a skill of the reserved beginning",
       own(R"("skills":["orvanta-help"])"),
       {{"orvanta-help/SKILL.md", "---\nname: orvanta-help\ndescription: d\n---\n"}},
       {"技能名「orvanta-help」不能以 orvanta 开头（留给本体）"}},
      {"a skill without SKILL.md",
       own(R"("skills":["skills/demo"])"),
       {{"skills/demo/README.md", ""}},
       {"技能「skills/demo」里没有 SKILL.md"}},
      {"a SKILL.md that is not UTF-8",
       own(R"("skills":["skills/demo"])"),
       {{"skills/demo/SKILL.md", "---\xff\n"}},
       {"技能「skills/demo」里没有 SKILL.md"}},
      {"a skill under another name",
       own(R"("skills":["skills/demo"])"),
       {{"skills/demo/SKILL.md", "---\nname: other\ndescription: d\n---\n"}},
       {"技能「skills/demo」：元信息 name「other」要和技能目录名「demo」一致"}},
      {"skills outside the plug-in",
       own(R"("skills":["../demo","/"])"),
       {},
       {"技能路径「../demo」必须是插件里的相对路径", "技能路径「/」必须是插件里的相对路径"}},
      {"seven presets", own(ask7), {}, {"快捷问场景最多 6 个", "第 3 个快捷问场景的 title 不能为空，最多 16 个字"}},
      {"preset texts",
       own(R"("provides":{"ask":[{"title":")" + chars(16) + R"(","sub":")" + chars(40) + R"(","prompt":")" +
           chars(2000) + R"("},{"title":" ","sub":")" + chars(41, " ") + R"(","prompt":")" + chars(2001) + R"("}]})"),
       {},
       {"第 2 个快捷问场景的 title 不能为空，最多 16 个字", "第 2 个快捷问场景的 sub 最多 40 个字",
        "第 2 个快捷问场景的 prompt 不能为空，最多 2000 字"}},
      {"data areas",
       own(R"("run":{"command":"python3"},"requires":["python3"],"tools":["read"],"data_access":["tags","files","tags"])"),
       {},
       {"data_access 里「files」不认识，只能是 history / alarms / tags / oee", "data_access 里「tags」重复"}},
      {"data areas without a program",
       own(with_ask(R"("data_access":["tags"])")),
       {},
       {},
       {"声明了 data_access 但没有 run：声明式插件读不了数据，这一项没有用"}},
      {"a converted manifest that passes", foreign(""), {}, {}},
      {"a blank ui tool", foreign(R"("ui":{"tool":" \u3000"})"), {}, {"ui.tool 不能为空"}},
      {"a missing service program",
       foreign(R"("service":{"command":"svc/run.exe","args":["/srv","-v"]})"),
       {},
       {"service 指向的文件不存在：svc/run.exe"},
       {"service.args 里「/srv」是本机路径：后台服务依赖这台电脑上的目录，换台电脑可能跑不起来"}},
      {"a service program that exists", foreign(R"("service":{"command":" svc/run.exe"})"), {{"svc/run.exe", ""}}, {}},
      {"a service command on the search path", foreign(R"("service":{"command":"node"})"), {}, {}},
      {"an empty service command",
       foreign(R"("service":{"command":""})"),
       {},
       {"service.command「」只能是插件里的相对路径或命令名，不能写绝对路径、盘符或 .."}},
      {"a service outside the plug-in",
       foreign(R"("service":{"command":"C:\\svc.exe"})"),
       {},
       {"service.command「C:\\svc.exe」只能是插件里的相对路径或命令名，不能写绝对路径、盘符或 .."}},
      {"write-like foreign tools",
       foreign(R"("tools":["read","Force_Tag"])"),
       {},
       {"工具「Force_Tag」看起来是往设备写值，插件不允许（架构决策 D02 只读）"}},
      {"no extension point", own(""), {}, {std::string(kNoExtensionPoint)}},
      {"skills alone", own(R"("skills":["demo"])"), {{"demo/SKILL.md", std::string(kSkill)}}, {}},
      {"a page alone", own(R"("ui":{"entry":"web/index.html"})"), {{"web/index.html", ""}}, {}},
  };
}

// Gives the suite its name. The folder dir_, under which both tests build their plug-ins, comes
// from the base class.
class RulesTest : public vexa::testing::TempDirTest {};

// The rows run in table order and share nothing but the counter. A row with wrong messages does
// not end the loop, so one run shows every row that differs.
TEST_F(RulesTest, EveryRuleInItsOrder) {
  int n = 0;
  for (const Case& c : cases()) {
    // Adds the row's description to any failure inside this round, since the line number is the
    // same for all rows.
    SCOPED_TRACE(c.what);
    // A numbered folder for each row keeps files apart. Without it, the web/index.html of one row
    // could satisfy another row that expects the page to be missing.
    const fs::path folder = dir_ / std::to_string(n++);
    // Needed for rows without files too, so that the check always gets a folder that exists.
    fs::create_directories(folder);
    for (const auto& [rel, content] : c.files) {
      // An output stream does not create folders, so the parents have to be there before the file
      // is opened.
      fs::create_directories((folder / rel).parent_path());
      // Binary mode keeps the bytes as given, including the one that is not UTF-8. The temporary
      // stream closes at the end of the statement, so the content is on disk before the check
      // reads it.
      std::ofstream(folder / rel, std::ios::binary) << content;
    }
    auto m = parse(c.manifest);
    // Ends the whole test at the first manifest that does not parse, because the next line
    // dereferences the result.
    ASSERT_TRUE(m) << m.error().message() << "\n" << c.manifest;
    // The expected texts name 0.2.0 as the current version, so the rows about min_app_version hold
    // only while kVersion has that value. Raising the version means changing those rows.
    const CheckReport report = check(*m, folder, core::kVersion, c.os);
    // Vectors compare element by element, so the same messages in another order fail.
    EXPECT_EQ(report.errors, c.errors) << c.manifest;
    EXPECT_EQ(report.warnings, c.warnings) << c.manifest;
  }
}

// A path counts as a file only if it is a regular file itself. A folder and two links stand where
// the manifest expects an icon, a page and a program, and each is reported in the same words as a
// missing file.
TEST_F(RulesTest, LinksAndFoldersAreNoFiles) {
  // Makes a folder that bears the name of the page, so the path exists but is no file.
  fs::create_directories(dir_ / "web" / "index.html");
  fs::create_directories(dir_ / "bin");
  // The target of both links is a real file with an allowed ending. The messages therefore come
  // from the links and not from a broken target.
  std::ofstream(dir_ / "real.svg") << "<svg/>";
  fs::create_symlink(dir_ / "real.svg", dir_ / "icon.svg");
  // The program is a link as well. Its path has a folder part, so it is looked up in the plug-in,
  // which a bare command name such as python3 is not.
  fs::create_symlink(dir_ / "real.svg", dir_ / "bin" / "app");
  auto m =
      parse(own(R"("icon":"icon.svg","ui":{"entry":"web/index.html"},"run":{"command":"bin/app"},"tools":["read"])"));
  ASSERT_TRUE(m);
  // No operating system is passed and the manifest has no overrides, so bin/app is the program
  // that must exist. All three problems are collected in one pass, the icon first and the program
  // last.
  EXPECT_EQ(check(*m, dir_, "0.2.0").errors,
            (std::vector<std::string>{"icon 文件不存在：icon.svg", "ui.entry 指向的文件不存在：web/index.html",
                                      "run 指向的文件不存在：bin/app"}));
}

}  // namespace
}  // namespace vexa::plugins::manifest
