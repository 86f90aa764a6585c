/*
 * Tests the two drawing tools behind show_widget: guideline requests, the rules a drawing must
 * pass, storing it as a file, and the descriptors that present the tools. show_widget answers in
 * two layers. An empty result says the tool name is not one of its own; a filled one carries ok
 * and a text, which is either the result or the reason for the refusal. The parsing and rule
 * functions are also called directly for their edge cases.
 */
#include "vexa-agent/src/widget.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/widget_files.hpp"
#include "vexa-agent/src/widget_guidelines.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::agent::widget {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::string_view kModuleList = "diagram、art、mockup、chart、interactive";

json::Value parse(std::string_view text) { return json::read_text<json::Value>(text).value(); }

// The level-one headings of a guideline text, in order.
std::vector<std::string> headings(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // Without a final line feed, end becomes the text's size and at moves one past it, which ends
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with("# ")) out.emplace_back(line.substr(2));
    at = end + 1;
  }
  return out;
}

const std::vector<std::string> kBase = {"画图通则", "色系"};

std::vector<std::string> base_and(std::vector<std::string> rest) {
  std::vector<std::string> out = kBase;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(WidgetGuidelinesTest, ModulesChooseTheSectionsAndTheirOrder) {
  struct Case {
    std::string_view modules;  // JSON of the `modules` argument
    std::vector<std::string> sections;
  };
  // art alone brings the SVG rules, chart alone the web parts. Such shared sections come first and
  // once, and the modules' own sections follow in the order asked: "chart, Diagram" puts chart
  // before diagram. The number 7 is skipped, repeats are dropped, and a string that holds a JSON
  // array is read as that array.
  const std::vector<Case> cases = {
      {R"("chart, Diagram")", base_and({"SVG 规矩", "网页部件", "图表（Chart.js 4）", "示意图"})},
      {R"("[\"art\",\"art\"]")", base_and({"SVG 规矩", "插画"})},
      {R"(["mockup"])", base_and({"网页部件", "界面原型"})},
      {R"(["interactive", 7, "DIAGRAM ", "diagram"])", base_and({"SVG 规矩", "网页部件", "交互部件", "示意图"})},
      {R"("art，chart\tmockup")", base_and({"SVG 规矩", "网页部件", "插画", "图表（Chart.js 4）", "界面原型"})},
      {R"("  [\"chart\"]  ")", base_and({"网页部件", "图表（Chart.js 4）"})},
  };
  for (const Case& c : cases) {
    json::Object args;
    args.insert_or_assign("modules", parse(c.modules));
    auto answer = show_widget("unused", "widget_guidelines", json::Value(std::move(args)));
    ASSERT_TRUE(answer) << c.modules;
    EXPECT_TRUE(answer->ok) << c.modules << ": " << answer->text;
    EXPECT_EQ(headings(answer->text), c.sections) << c.modules;
  }
}

TEST(WidgetGuidelinesTest, EmptyOrUnknownModulesAreRefusedWithTheChoices) {
  const std::string at_least_one = "modules 至少写一个，可选：" + std::string(kModuleList);
  struct Case {
    std::string_view args;
    std::string message;
  };
  // The first unknown name is the one reported: "chart pie x" names pie and not x. A wrong type, a
  // string of separators, an absent key and arguments that are not an object count as no module at
  // all.
  const std::vector<Case> cases = {
      {R"({"modules":["pie"]})", "没有「pie」这个模块，可选：" + std::string(kModuleList)},
      {R"({"modules":"chart pie x"})", "没有「pie」这个模块，可选：" + std::string(kModuleList)},
      {R"({"modules":[]})", at_least_one},
      {R"({"modules":12})", at_least_one},
      {R"({"modules":" ,， "})", at_least_one},
      {R"({})", at_least_one},
      {R"(["chart"])", at_least_one},
  };
  for (const Case& c : cases) {
    auto answer = show_widget("unused", "widget_guidelines", parse(c.args));
    ASSERT_TRUE(answer) << c.args;
    EXPECT_EQ(*answer, (ToolAnswer{false, c.message})) << c.args;
  }
}

TEST(WidgetGuidelinesTest, EverySectionIsAHeadingBlankLineAndEndsBlank) {
  for (Section s : {Section::kGeneral, Section::kColours, Section::kSvgRules, Section::kWebParts, Section::kDiagram,
                    Section::kChart, Section::kInteractive, Section::kMockup, Section::kArt}) {
    // Exactly one blank line at the end keeps sections apart when they are put together. The
    // single level-one heading lets the tests above tell sections by their headings.
    std::string_view text = guideline_section(s);
    EXPECT_TRUE(text.starts_with("# ")) << text.substr(0, 20);
    EXPECT_EQ(text.substr(text.find('\n'), 2), "\n\n") << text.substr(0, 20);
    EXPECT_TRUE(text.ends_with("\n\n")) << text.substr(0, 20);
    EXPECT_FALSE(text.ends_with("\n\n\n")) << text.substr(0, 20);
    EXPECT_EQ(headings(text).size(), 1u) << text.substr(0, 20);
  }
}

TEST(WidgetGuidelinesTest, ModuleNamesAreTrimmedLowerCasedAndKeptOnce) {
  EXPECT_THAT(parse_modules(parse(R"("  Chart ,chart， ÅRT\u3000art")")),
              ::testing::ElementsAre("chart", "årt", "art"));
  // The trailing x keeps this string from being a JSON array, so it is split at blanks and commas,
  // and the brackets and quotes stay in the names.
  EXPECT_THAT(parse_modules(parse(R"(" [\"b\", \"a\"] x")")), ::testing::ElementsAre("[\"b\"", "\"a\"]", "x"));
  EXPECT_THAT(parse_modules(parse("null")), ::testing::IsEmpty());
  // The function takes the value of modules itself, so an object around it yields nothing.
  EXPECT_THAT(parse_modules(parse(R"({"modules":["chart"]})")), ::testing::IsEmpty());
}

// Builds a valid drawing of exactly the given number of bytes. That number must be at least the
// size of head and tail together, because the unsigned subtraction would wrap below it.
std::string svg_of_size(std::size_t bytes) {
  std::string head = R"(<svg viewBox="0 0 680 100"><text>)";
  std::string tail = "</text></svg>";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// An empty title is reported before empty code. The size limit applies after trimming, so 262144
// bytes with blanks around them pass and 262145 do not. The message gives whole KiB rounded down,
// so 262145 bytes read as 256 KiB and 300 * 1024 + 1023 as 300 KiB.
TEST(WidgetRulesTest, TheFirstBrokenRuleGivesItsMessage) {
  const std::string kOffline =
      "画图卡片全离线：不能加载外链脚本、样式、图片、字体，也不能 fetch。Chart.js 已内置，直接用；图片仅允许 data: 地址";
  const std::string kViewBox = R"(SVG 根节点要写 viewBox="0 0 680 H"（宽 680 固定，H 按内容算）)";
  struct Case {
    std::string title;
    std::string code;
    std::optional<std::string> message;
  };
  // Tag names match in either case but only as a whole, so header and formula pass where head and
  // form do not. The storage names are case-sensitive. The offline rule also refuses an http link
  // in an anchor and a fetch with a blank before its bracket, while data: images pass.
  const std::vector<Case> cases = {
      {"   ", "", "title 必填：给这张图起个短名字"},
      {"\u3000\t", "<div>x</div>", "title 必填：给这张图起个短名字"},
      {"图", " \n ", "widget_code 必填：SVG 或 HTML 片段"},
      {"图", "  " + svg_of_size(262144) + "\n", std::nullopt},
      {"图", svg_of_size(262145), "widget_code 太长了（256 KiB），请控制在 256 KiB 以内"},
      {"图", svg_of_size(300 * 1024 + 1023), "widget_code 太长了（300 KiB），请控制在 256 KiB 以内"},
      {"图", "<!DOCTYPE html><div></div>", "widget_code 只交片段，不要 <!DOCTYPE>、<html>、<head>、<body>"},
      {"图", "<HTML><div></div>", "widget_code 只交片段，不要 <!DOCTYPE>、<html>、<head>、<body>"},
      {"图", "<div><head>x</div>", "widget_code 只交片段，不要 <!DOCTYPE>、<html>、<head>、<body>"},
      {"图", "<div><body\n></div>", "widget_code 只交片段，不要 <!DOCTYPE>、<html>、<head>、<body>"},
      {"图", "<header>x</header><bodyguard/>", std::nullopt},
      {"图", "<div><FORM action=x></FORM></div>", "不能用 <form>，直接写控件并用 addEventListener 处理"},
      {"图", "<div><form/></div>", "不能用 <form>，直接写控件并用 addEventListener 处理"},
      {"图", "<math><formula>x</formula></math>", std::nullopt},
      {"图", "<script>localStorage.x=1</script>", "画图卡片里不能用 localStorage 或 sessionStorage"},
      {"图", "<script>sessionStorage.x=1</script>", "画图卡片里不能用 localStorage 或 sessionStorage"},
      {"图", "<script>LocalStorage.x=1</script>", std::nullopt},
      {"图", "<div style=\"position : fixed\">x</div>", "不能用 position: fixed：卡片高度按正常流式排版计算"},
      {"图", "<div style=\"POSITION:\u3000FIXED\">x</div>", "不能用 position: fixed：卡片高度按正常流式排版计算"},
      {"图", "<img src=\"http://x/a.png\">", kOffline},
      {"图", "<img src = 'HTTPS://x/a.png'>", kOffline},
      {"图", "<img src=\"data:image/png;base64,AAAA\">", std::nullopt},
      {"图", "<LINK rel=stylesheet>", kOffline},
      {"图", "<style>@import 'x.css';</style>", kOffline},
      {"图", "<div style=\"background:url( http://x)\">", kOffline},
      {"图", "<script>fetch ('/api/tags')</script>", kOffline},
      {"图", "<a href=\"http://x\">x</a>", kOffline},
      {"图", "<svg viewBox='0,0,680,300'><rect/></svg>", std::nullopt},
      {"图", "<svg viewBox=\" 0 , 0 680\t300 \"></svg>", std::nullopt},
      {"图", "<svg viewBox=\"0 0 700 300\"></svg>", kViewBox},
      {"图", "<svg viewBox=\"0 0 680 0\"></svg>", kViewBox},
      {"图", "<svg viewBox=\"0 0 680\"></svg>", kViewBox},
      {"图", "<svg viewBox=\"0 0 680 3o0\"></svg>", kViewBox},
      {"图", "<svg width=\"680\"></svg>", kViewBox},
      {"图", "<svg><svg viewBox=\"0 0 680 10\"></svg></svg>", "一次只交一个 <svg>"},
      {"图", "<div><svg viewBox=\"0 0 100 100\"></svg></div>", std::nullopt},
      {"图", "<div><svg><svg></svg></svg></div>", std::nullopt},
  };
  // The viewBox and single-svg rules bind code whose root is an svg; the same tags inside a div
  // pass. For a root, four numbers are needed, a width other than 680 or a height of 0 is refused,
  // and commas separate as well as blanks.
  for (const Case& c : cases) {
    EXPECT_EQ(check_widget_args(c.title, c.code), c.message) << c.code.substr(0, 60);
  }
}

TEST(WidgetRulesTest, TagsCountOnlyTheWholeNameOfAnOpeningTag) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::size_t count;
  };
  // The first text gives 4: the plain, the self-closing and the tab-ended tag, and the last one,
  // cut off by the end of the text. The closing tag is not counted.
  const std::vector<Case> cases = {
      {"<form><form/><form\tx></form><form", "form", 4},
      {"<formula><forms></form>", "form", 0},
      {"<head><header>", "head", 1},
      {"<svg\u00a0viewBox>", "svg", 1},  // a non-breaking space is white space
      {"", "svg", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_tags(c.text, c.name), c.count) << c.text;
}

TEST(WidgetRulesTest, TheFirstViewBoxIsReadWhereverItStands) {
  using V = std::vector<double>;
  struct Case {
    std::string_view text;
    std::optional<V> numbers;
  };
  // Runs of blanks and commas separate numbers, so '-1,2e1,,680' gives -1, 20 and 680; the count
  // is not checked here. An empty attribute gives an empty list, while a missing, unquoted,
  // unclosed or non-numeric one gives nullopt. The name is found inside data-viewbox too, so that
  // earlier attribute wins.
  const std::vector<Case> cases = {
      {R"(<svg viewbox = "0 0 680 240.5">)", V{0, 0, 680, 240.5}},
      {R"(<svg viewbox='-1,2e1,,680'>)", V{-1, 20, 680}},
      {R"(<g data-viewbox="1 2"><svg viewbox="0 0 680 9">)", V{1, 2}},
      {R"(<svg viewbox="">)", V{}},
      {R"(<svg viewbox="0 0 680 9'>)", std::nullopt},
      {R"(<svg viewbox=0 0 680 9>)", std::nullopt},
      {R"(<svg viewbox:"0 0 680 9">)", std::nullopt},
      {R"(<svg viewbox="0 0 680 h">)", std::nullopt},
      {R"(<svg>)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_viewbox(c.text), c.numbers) << c.text;
}

class ShowWidgetTest : public vexa::testing::TempDirTest {};

TEST_F(ShowWidgetTest, AStoredDrawingAnswersItsIdAndTitle) {
  const fs::path dir = dir_ / "widgets";
  auto answer = show_widget(dir, "show_widget",
                            parse(R"({"title":"  近7日OEE对比  ","widget_code":"<div>OEE</div>","extra":1})"));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  auto body = parse(answer->text);
  const std::string id = body.find("widget_id")->as_string();
  // The digits are not known in advance, so the id is checked by pattern and then spliced into the
  // expected answer. It is also the stored file's name without .html.
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9]{13}-近7日OEE对比"));
  EXPECT_EQ(
      answer->text,
      R"({"note":"图已直接内嵌在当前对话中展示（用户可一键放大看大图或导出 PNG）。回复里用一两句大白话说明图中要点即可，不需要再贴代码。",)"
      R"("ok":true,"summary":"已绘制「近7日OEE对比」","title":"近7日OEE对比","widget_id":")" +
          id + R"("})");
  EXPECT_TRUE(fs::is_regular_file(dir / (id + ".html")));
}

TEST_F(ShowWidgetTest, ARefusedDrawingStoresNothing) {
  const fs::path dir = dir_ / "widgets";
  struct Case {
    std::string_view args;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {R"({"title":5,"widget_code":"<div/>"})", "title 必填：给这张图起个短名字"},
      {R"({"title":"x"})", "widget_code 必填：SVG 或 HTML 片段"},
      {R"(["x","<div/>"])", "title 必填：给这张图起个短名字"},
      {R"({"title":"x","widget_code":"<form>"})", "不能用 <form>，直接写控件并用 addEventListener 处理"},
  };
  for (const Case& c : cases) {
    auto answer = show_widget(dir, "show_widget", parse(c.args));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (ToolAnswer{false, std::string(c.message)})) << c.args;
  }
  // A refusal comes before the folder is made, so not even an empty one is left behind.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ShowWidgetTest, AFolderThatCannotBeMadeIsReportedToTheModel) {
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // call. No folder can be made below a regular file, and the failure comes back as an answer with
  // ok false.
  std::ofstream(dir_ / "widgets") << "a file in the way";
  auto answer =
      show_widget(dir_ / "widgets" / "sub", "show_widget", parse(R"({"title":"x","widget_code":"<p>1</p>"})"));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_THAT(answer->text, ::testing::StartsWith("创建画图目录失败："));
}

TEST_F(ShowWidgetTest, OtherToolNamesAreHandedOn) {
  // Names must match exactly, including case and trailing blanks. The arguments would make a valid
  // drawing, so a name wrongly taken would leave something in dir_.
  for (std::string_view name : {"vexa_tags_list", "Show_widget", "widget_guidelines ", ""}) {
    EXPECT_FALSE(show_widget(dir_, name, parse(R"({"title":"x","widget_code":"<p>1</p>"})"))) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST(WidgetToolsTest, TheTwoDescriptorsInTheirOrder) {
  auto tools = tool_descriptors();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "widget_guidelines");
  EXPECT_EQ(tools[0].title, "读取画图规范");
  EXPECT_EQ(tools[1].name, "show_widget");
  EXPECT_EQ(tools[1].title, "在对话中画图");
  EXPECT_THAT(tools[1].description, ::testing::HasSubstr(R"(widget_code 是一个 SVG（viewBox="0 0 680 H"）)"));
  const json::Value* items = tools[0].input_schema.find("properties")->find("modules")->find("items");
  // Same names and order as kModuleList, which the refusal messages show; a change to one needs
  // the other.
  EXPECT_EQ(json::to_compact(*items->find("enum")), R"(["diagram","art","mockup","chart","interactive"])");
  for (const auto& t : tools) {
    EXPECT_EQ(t.input_schema.find("type")->as_string(), "object");
    // The schema does not rule out unknown arguments, in line with the stored drawing above, whose
    // call carries an extra key.
    EXPECT_EQ(t.input_schema.find("additionalProperties"), nullptr);
  }
  EXPECT_EQ(json::to_compact(*tools[1].input_schema.find("required")), R"(["title","widget_code"])");
  EXPECT_EQ(json::to_compact(*tools[0].input_schema.find("required")), R"(["modules"])");
}

}  // namespace
}  // namespace vexa::agent::widget
