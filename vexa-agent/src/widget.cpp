/*
 * Answers calls to the agent's two drawing tools and decides which drawings may be stored.
 * `show_widget` picks the tool by name: `run_show` checks the title and code, saves the page and
 * answers in JSON, while `run_guidelines` turns the requested modules into one guideline text.
 * `check_widget_args` tests the code in three forms, as given, lower-cased, and lower-cased
 * without white space, and each rule depends on the form it is given. A refusal travels back as
 * plain text with `ok` false, and nothing is written in that case.
 */
#include "vexa-agent/src/widget.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "vexa-agent/src/widget_files.hpp"
#include "vexa-agent/src/widget_guidelines.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::widget {

namespace {

namespace j = core::json;

// Feeds both the schema's enum and `is_module`. A new module also has to be added to
// `kModuleList`, which the error messages quote, and to `module_section`, which otherwise returns
// empty text for it.
constexpr std::array<std::string_view, 5> kModules = {"diagram", "art", "mockup", "chart", "interactive"};
constexpr std::string_view kModuleList = "diagram、art、mockup、chart、interactive";
// 256 * 1024, counted in UTF-8 bytes and not in characters, so Chinese text reaches the limit
// sooner than ASCII.
constexpr std::size_t kMaxCodeBytes = 262144;
// Compared with == against a parsed double; 680 is exactly representable, so "680", "680.0" and
// "6.8e2" all match.
constexpr double kViewBoxWidth = 680;

constexpr std::string_view kGuidelinesDescription =
    "画图前先读规范：在对话中直接画一张可视化图（工艺/系统流程图、架构图、OEE/报警/趋势 Chart.js "
    "统计图、带滑块按钮的交互分析小部件、示意图或原型）之前先调用，拿到画法、配色和现成 CSS "
    "类。只点要用的模块，节省上下文。注意：新建/修改正式 VEXA 监控画面请走 vexa_reference 与 "
    "vexa_plan_change，不用此工具。";
constexpr std::string_view kShowDescription =
    "在当前 AI 助手对话回答下方直接内嵌展示一张可视化图（先调 widget_guidelines 读规范）。widget_code 是一个 "
    "SVG（viewBox=\"0 0 680 H\"）或一段 HTML 片段（可含 <style>、<script>，Chart.js 4 "
    "已内置离线可用）；全离线，禁止任何外链。解释写在回复正文里，图里只放图。";
constexpr std::string_view kShownNote =
    "图已直接内嵌在当前对话中展示（用户可一键放大看大图或导出 PNG）。回复里用一两句大白话说明图中要点即可，不需要再贴代码。";

j::Value string_schema(std::string_view description) {
  j::Object o;
  o.insert_or_assign("description", j::Value(description));
  o.insert_or_assign("type", j::Value("string"));
  return j::Value(std::move(o));
}

// Each name in `required` has to be a key of `properties`; nothing here compares the two.
j::Value object_schema(j::Object properties, std::vector<std::string_view> required) {
  j::Array names;
  for (std::string_view name : required) names.emplace_back(name);
  j::Object o;
  o.insert_or_assign("properties", j::Value(std::move(properties)));
  o.insert_or_assign("required", j::Value(std::move(names)));
  o.insert_or_assign("type", j::Value("object"));
  return j::Value(std::move(o));
}

// The enum is built from `kModules`, so the schema offers exactly the names `is_module` accepts.
// `parse_modules` is more lenient than this schema and also takes a plain string.
j::Value modules_schema() {
  j::Array names;
  for (std::string_view m : kModules) names.emplace_back(m);
  j::Object items;
  items.insert_or_assign("enum", j::Value(std::move(names)));
  items.insert_or_assign("type", j::Value("string"));
  j::Object modules;
  modules.insert_or_assign("description",
                           j::Value("要读的模块：diagram 流程图/架构图/示意图；chart Chart.js 统计图；interactive "
                                    "交互小部件；art 插画；mockup 界面原型"));
  modules.insert_or_assign("items", j::Value(std::move(items)));
  modules.insert_or_assign("type", j::Value("array"));
  j::Object properties;
  properties.insert_or_assign("modules", j::Value(std::move(modules)));
  return object_schema(std::move(properties), {"modules"});
}

j::Value show_schema() {
  j::Object properties;
  properties.insert_or_assign("title", string_schema("图的短名字，比如「近7日OEE对比」「冷冻站工艺架构」"));
  properties.insert_or_assign("widget_code",
                              string_schema("SVG（viewBox=\"0 0 680 H\"）或 HTML 片段，不带 <html>、<head>、<body>"));
  return object_schema(std::move(properties), {"title", "widget_code"});
}

// A missing member and one of another kind both give an empty view, which `check_widget_args` then
// refuses as a missing title or code. The view borrows from `args`.
std::string_view string_member(const j::Value& args, std::string_view key) {
  const j::Value* v = args.find(key);
  return v != nullptr && v->kind() == j::Kind::kString ? std::string_view(v->as_string()) : std::string_view();
}

// Splits `text` at every Unicode white-space character, "," and "，".
std::vector<std::string> split_names(std::string_view text) {
  // Starts with one empty piece so that `back()` is valid from the first character. Neighbouring
  // separators leave empty pieces: "chart, art" gives "chart", "" and "art", and `parse_modules`
  // drops the empty one.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = core::decode_utf8(text, i, c);
    if (n == 0) {
      // A byte that does not decode stays in the current piece, and moving on by one byte keeps
      // the loop going forward.
      pieces.back() += text[i++];
      continue;
    }
    if (core::is_unicode_white_space(c) || c == U',' || c == U'，') {
      pieces.emplace_back();
    } else {
      pieces.back().append(text.substr(i, n));
    }
    i += n;
  }
  return pieces;
}

// Array elements that are not strings are skipped, and a value that is neither array nor string
// gives an empty list, which `render_guidelines` answers with the valid names.
std::vector<std::string> raw_module_names(const j::Value& modules) {
  std::vector<std::string> names;
  if (modules.kind() == j::Kind::kArray) {
    for (const j::Value& v : modules.as_array()) {
      if (v.kind() == j::Kind::kString) names.push_back(v.as_string());
    }
  } else if (modules.kind() == j::Kind::kString) {
    std::string_view text = modules.as_string();
    // The JSON reading has to come before the split: cutting ["chart","art"] at the comma would
    // leave brackets and quotes inside both names.
    if (auto list = j::read_text<std::vector<std::string>>(core::trim_unicode(text))) return *std::move(list);
    names = split_names(text);
  }
  return names;
}

bool is_module(std::string_view name) {
  for (std::string_view m : kModules) {
    if (m == name) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether the code point at `text[pos]` is Unicode white space.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  // ASCII is answered without decoding: the space, and 0x09 to 0x0D, which are tab to carriage
  // return.
  if (const auto b = static_cast<unsigned char>(text[pos]); b < 0x80) {
    len = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  char32_t c = 0;
  len = core::decode_utf8(text, pos, c);
  if (len == 0) {
    // `len` is at least 1 on this path too, because the scanning loops advance by it and would
    // stand still on 0.
    len = 1;
    return false;
  }
  return core::is_unicode_white_space(c);
}

// Copies whole runs between white space instead of single characters. For "a: b" the run "a:" is
// appended at the space, `run` moves to 3, and the final append adds "b".
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the current run without white space
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    if (white_space_at(text, i, n)) {
      out.append(text.substr(run, i - run));
      run = i + n;
    }
    i += n;
  }
  return out.append(text.substr(run));
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos < text.size() && white_space_at(text, pos, n)) pos += n;
  return pos;
}

// Both arguments come from the same lower-cased code. The patterns are searched in `compact`, so
// `src = "http` is found as `src="http`. The link tag is counted in `lower`, because without white
// space `<link rel` would read `<linkrel` and no longer count as a tag.
bool is_offline(std::string_view lower, std::string_view compact) {
  static constexpr std::array<std::string_view, 10> kRemote = {"src=\"http", "src='http", "src=http",   "href=\"http",
                                                               "href='http", "url(http",  "url(\"http", "url('http",
                                                               "@import",    "fetch("};
  if (count_tags(lower, "link") > 0) return false;
  for (std::string_view p : kRemote) {
    if (contains(compact, p)) return false;
  }
  return true;
}

// The size test comes before the indexing because `parse_viewbox` may return any number of values.
// "0 0 680 420" passes; "0 0 800 420" and a height of 0 are refused.
std::optional<std::string> check_svg_root(std::string_view lower) {
  if (count_tags(lower, "svg") != 1) return "一次只交一个 <svg>";
  auto box = parse_viewbox(lower);
  if (box && box->size() == 4 && (*box)[0] == 0 && (*box)[1] == 0 && (*box)[2] == kViewBoxWidth && (*box)[3] > 0) {
    return std::nullopt;
  }
  return "SVG 根节点要写 viewBox=\"0 0 680 H\"（宽 680 固定，H 按内容算）";
}

// A piece of a viewBox value as a number: optional sign, then what
// from_chars reads as a whole.
std::optional<double> read_number(std::string_view piece) {
  // from_chars takes a leading minus but no plus, so "+680" needs its sign removed first.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // from_chars stops at the first character it can't use, so "680px" would read as 680 without the
  // comparison of `end`.
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  return v;
}

// Reports the stored title, which may be shorter than the one in the call, so that the answer
// agrees with the saved page.
j::Value shown_answer(const SavedWidget& saved) {
  j::Object o;
  o.insert_or_assign("note", j::Value(kShownNote));
  o.insert_or_assign("ok", j::Value(true));
  o.insert_or_assign("summary", j::Value("已绘制「" + saved.title + "」"));
  o.insert_or_assign("title", j::Value(saved.title));
  o.insert_or_assign("widget_id", j::Value(saved.id));
  return j::Value(std::move(o));
}

// The check runs before the save because `save_widget_page` expects a drawing that has passed it.
// A failed save also comes back as an answer with `ok` false, carrying the error's message.
ToolAnswer run_show(const std::filesystem::path& widgets_dir, const j::Value& args) {
  std::string_view title = string_member(args, "title");
  std::string_view code = string_member(args, "widget_code");
  if (auto refused = check_widget_args(title, code)) return {false, *std::move(refused)};
  auto saved = save_widget_page(widgets_dir, title, code);
  if (!saved) return {false, saved.error().message()};
  return {true, j::to_compact(shown_answer(*saved))};
}

// Arguments that are no object, or that lack `modules`, are treated as an empty list, so the model
// gets the message naming the valid modules.
ToolAnswer run_guidelines(const j::Value& args) {
  const j::Value* modules = args.kind() == j::Kind::kObject ? args.find("modules") : nullptr;
  Guidelines g = render_guidelines(modules != nullptr ? parse_modules(*modules) : std::vector<std::string>{});
  return {g.ok, std::move(g.text)};
}

}  // namespace

// The names given here have to equal the ones `show_widget` compares, or an offered tool would get
// no answer.
std::vector<ToolDescriptor> tool_descriptors() {
  std::vector<ToolDescriptor> list;
  list.push_back({"widget_guidelines", "读取画图规范", std::string(kGuidelinesDescription), modules_schema()});
  list.push_back({"show_widget", "在对话中画图", std::string(kShowDescription), show_schema()});
  return list;
}

std::optional<ToolAnswer> show_widget(const std::filesystem::path& widgets_dir, std::string_view name,
                                      const j::Value& args) {
  if (name == "show_widget") return run_show(widgets_dir, args);
  if (name == "widget_guidelines") return run_guidelines(args);
  return std::nullopt;
}

std::vector<std::string> parse_modules(const j::Value& modules) {
  std::vector<std::string> names;
  for (const std::string& raw : raw_module_names(modules)) {
    std::string name = core::unicode_lower(core::trim_unicode(raw));
    // Keeps the first of equal names in the order given, which later decides the order of the
    // module sections: " Chart ", "art", "chart" becomes "chart", "art".
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

Guidelines render_guidelines(const std::vector<std::string>& modules) {
  if (modules.empty()) return {false, "modules 至少写一个，可选：" + std::string(kModuleList)};
  // One unknown name refuses the whole request, before any text is put together.
  for (const std::string& name : modules) {
    if (!is_module(name)) return {false, "没有「" + name + "」这个模块，可选：" + std::string(kModuleList)};
  }
  auto any = [&](std::initializer_list<std::string_view> wanted) {
    for (std::string_view w : wanted) {
      if (std::find(modules.begin(), modules.end(), w) != modules.end()) return true;
    }
    return false;
  };
  // Sections shared by several modules are added once, ahead of the module sections. For "chart"
  // and "mockup" the text is general, colours, web parts, chart, mockup.
  std::string text(guideline_section(Section::kGeneral));
  text += guideline_section(Section::kColours);
  if (any({"diagram", "art"})) text += guideline_section(Section::kSvgRules);
  if (any({"chart", "interactive", "mockup"})) text += guideline_section(Section::kWebParts);
  for (const std::string& name : modules) text += module_section(name);
  return {true, std::move(text)};
}

std::optional<std::string> check_widget_args(std::string_view title, std::string_view widget_code) {
  if (core::trim_unicode(title).empty()) return "title 必填：给这张图起个短名字";
  std::string_view code = core::trim_unicode(widget_code);
  if (code.empty()) return "widget_code 必填：SVG 或 HTML 片段";
  // Measured after trimming and before the lower-cased and compacted copies are made, so oversized
  // code is not copied. The message rounds down: 300000 bytes are shown as 292 KiB.
  if (code.size() > kMaxCodeBytes) {
    return "widget_code 太长了（" + std::to_string(code.size() / 1024) + " KiB），请控制在 " +
           std::to_string(kMaxCodeBytes / 1024) + " KiB 以内";
  }
  std::string lower = core::unicode_lower(code);
  // Counting tags instead of searching for "<head" keeps `<header>` allowed.
  if (contains(lower, "<!doctype") || count_tags(lower, "html") > 0 || count_tags(lower, "head") > 0 ||
      count_tags(lower, "body") > 0) {
    return "widget_code 只交片段，不要 <!DOCTYPE>、<html>、<head>、<body>";
  }
  if (count_tags(lower, "form") > 0) return "不能用 <form>，直接写控件并用 addEventListener 处理";
  // Searches the code as given, since these JavaScript names are case-sensitive and would not be
  // found in `lower`.
  if (contains(code, "localStorage") || contains(code, "sessionStorage")) {
    return "画图卡片里不能用 localStorage 或 sessionStorage";
  }
  std::string compact = without_white_space(lower);
  if (contains(compact, "position:fixed")) return "不能用 position: fixed：卡片高度按正常流式排版计算";
  if (!is_offline(lower, compact)) {
    return "画图卡片全离线：不能加载外链脚本、样式、图片、字体，也不能 fetch。Chart.js 已内置，直接用；图片仅允许 data: 地址";
  }
  // `lower` comes from the trimmed code, so leading white space does not hide the root. A fragment
  // that begins with something else, such as `<style>`, skips the rules on the number of drawings
  // and the viewBox.
  if (lower.starts_with("<svg")) return check_svg_root(lower);
  return std::nullopt;
}

std::size_t count_tags(std::string_view text, std::string_view name) {
  std::size_t count = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.compare(at + 1, name.size(), name) != 0) continue;
    std::size_t after = at + 1 + name.size();
    std::size_t n = 0;
    // The character after the name decides: for "head", `<head>` counts while `<header>` does not.
    // A closing tag has "/" right after "<" and already fails the comparison above. The
    // end-of-text test must come first, as it guards `text[after]`.
    if (after == text.size() || text[after] == '>' || text[after] == '/' || white_space_at(text, after, n)) ++count;
  }
  return count;
}

std::optional<std::vector<double>> parse_viewbox(std::string_view text) {
  std::size_t at = text.find("viewbox");
  if (at == std::string_view::npos) return std::nullopt;
  at = skip_white_space(text, at + 7);
  if (at >= text.size() || text[at] != '=') return std::nullopt;
  at = skip_white_space(text, at + 1);
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
  // The value ends at the same kind of quote that opened it.
  std::size_t end = text.find(text[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + 1, end - at - 1);
  std::vector<double> numbers;
  std::size_t piece = 0;
  // Reads the piece from `piece` up to `stop`. An empty piece is skipped, so "0, 0" with both
  // comma and space gives two numbers, and an empty attribute gives an empty list instead of
  // nothing.
  auto take = [&](std::size_t stop) {
    if (stop == piece) return true;
    auto v = read_number(value.substr(piece, stop - piece));
    if (!v) return false;
    numbers.push_back(*v);
    return true;
  };
  for (std::size_t i = 0; i < value.size();) {
    std::size_t n = 0;
    bool cut = value[i] == ',' ? (n = 1, true) : white_space_at(value, i, n);
    if (cut) {
      if (!take(i)) return std::nullopt;
      piece = i + n;
    }
    i += n;
  }
  // The last number has no separator after it: in "0 0 680 420" the loop cuts at 1, 3 and 7, and
  // 420 is taken here.
  if (!take(value.size())) return std::nullopt;
  return numbers;
}

}  // namespace vexa::agent::widget
