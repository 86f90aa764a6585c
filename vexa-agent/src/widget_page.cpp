/*
 * Builds one HTML document around a drawing's code by appending fixed strings, generated CSS and
 * scripts in a set order. The colour tables become a style sheet in which theme blocks define
 * custom properties and later rules read them, so switching theme only takes another data-theme
 * value on the root element. The sheet is built on first use and shared by later pages. It
 * precedes the scripts because the chart theme script reads its variables, while the export and
 * size scripts follow the drawing because they work on the body's content.
 */
#include "vexa-agent/src/widget_page.hpp"

#include <array>
#include <cstddef>

#include "vexa-agent/src/widget_scripts.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::widget {

namespace embedded {
// Const objects at namespace scope have internal linkage unless declared extern, so the keyword is
// what lets these names refer to data defined elsewhere. The array has no bound here, hence the
// separate size.
extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;
}  // namespace embedded

namespace {

// Ends inside the open content attribute of the policy meta tag. kPolicy fills that attribute and
// kHeadMeta starts by closing it, so the three work only when appended in this order. The policy
// text keeps to single quotes, since a double quote would end the attribute early.
constexpr std::string_view kHeadOpen =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"";
// Nothing but the page's own inline scripts and styles and data: images and
// fonts may load.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:";
// Leaves the title element open; build_widget_page adds the escaped title and the closing tag.
constexpr std::string_view kHeadMeta =
    "\"><meta name=\"color-scheme\" content=\"light dark\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\"><title>";

struct Var {
  std::string_view name;
  std::string_view light;
  std::string_view dark;  // empty: the same in both themes
};

// The size must change together with the rows: one row too many does not compile, while one too
// few leaves an empty Var that append_theme would print as a bare ":;" in the light block.
constexpr std::array<Var, 28> kVars = {{
    {"--font-sans", R"(-apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif)",
     ""},
    {"--font-serif", R"("Songti SC", "SimSun", Georgia, serif)", ""},
    {"--font-mono", "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace", ""},
    {"--color-background-primary", "#ffffff", "#111827"},
    {"--color-background-secondary", "#f1f5f9", "#1e293b"},
    {"--color-background-tertiary", "#f8fafc", "#0b1220"},
    {"--color-background-info", "#E6F1FB", "#0C447C"},
    {"--color-background-success", "#EAF3DE", "#27500A"},
    {"--color-background-warning", "#FAEEDA", "#633806"},
    {"--color-background-danger", "#FCEBEB", "#791F1F"},
    {"--color-text-primary", "#0f172a", "#f1f5f9"},
    {"--color-text-secondary", "#475569", "#94a3b8"},
    {"--color-text-tertiary", "#94a3b8", "#64748b"},
    {"--color-text-info", "#185FA5", "#85B7EB"},
    {"--color-text-success", "#3B6D11", "#97C459"},
    {"--color-text-warning", "#854F0B", "#EF9F27"},
    {"--color-text-danger", "#A32D2D", "#F09595"},
    {"--color-border-tertiary", "rgba(15, 23, 42, 0.14)", "rgba(148, 163, 184, 0.2)"},
    {"--color-border-secondary", "rgba(15, 23, 42, 0.28)", "rgba(148, 163, 184, 0.36)"},
    {"--color-border-primary", "rgba(15, 23, 42, 0.42)", "rgba(148, 163, 184, 0.5)"},
    {"--color-border-info", "#378ADD", ""},
    {"--color-border-success", "#639922", ""},
    {"--color-border-warning", "#BA7517", ""},
    {"--color-border-danger", "#E24B4A", ""},
    {"--color-accent", "#0284c7", "#38bdf8"},
    {"--border-radius-md", "8px", ""},
    {"--border-radius-lg", "12px", ""},
    {"--border-radius-xl", "14px", ""},
}};

// A colour family: fill, stroke, text of .t/.th, text of .ts.
struct Family {
  // Becomes the class name with "c-" in front, so "blue" is used in a drawing as class c-blue.
  std::string_view name;
  std::array<std::string_view, 4> light;
  std::array<std::string_view, 4> dark;
};

constexpr std::array<Family, 9> kFamilies = {{
    {"purple", {"#EEEDFE", "#534AB7", "#3C3489", "#534AB7"}, {"#3C3489", "#AFA9EC", "#CECBF6", "#AFA9EC"}},
    {"teal", {"#E1F5EE", "#0F6E56", "#085041", "#0F6E56"}, {"#085041", "#5DCAA5", "#9FE1CB", "#5DCAA5"}},
    {"coral", {"#FAECE7", "#993C1D", "#712B13", "#993C1D"}, {"#712B13", "#F0997B", "#F5C4B3", "#F0997B"}},
    {"pink", {"#FBEAF0", "#993556", "#72243E", "#993556"}, {"#72243E", "#ED93B1", "#F4C0D1", "#ED93B1"}},
    {"gray", {"#F1EFE8", "#5F5E5A", "#444441", "#5F5E5A"}, {"#334155", "#94a3b8", "#e2e8f0", "#94a3b8"}},
    {"blue", {"#E6F1FB", "#185FA5", "#0C447C", "#185FA5"}, {"#0C447C", "#85B7EB", "#B5D4F4", "#85B7EB"}},
    {"green", {"#EAF3DE", "#3B6D11", "#27500A", "#3B6D11"}, {"#27500A", "#97C459", "#C0DD97", "#97C459"}},
    {"amber", {"#FAEEDA", "#854F0B", "#633806", "#854F0B"}, {"#633806", "#EF9F27", "#FAC775", "#EF9F27"}},
    {"red", {"#FCEBEB", "#A32D2D", "#791F1F", "#A32D2D"}, {"#791F1F", "#F09595", "#F7C1C1", "#F09595"}},
}};

// Matches the slots of Family::light and Family::dark by index: --f is the fill, --s the stroke,
// --t the fill of .t/.th and --u the fill of .ts. Reordering one side alone would swap colours
// without any error.
constexpr std::array<std::string_view, 4> kFamilyVars = {"--f", "--s", "--t", "--u"};

// The flow-root body keeps the margins of its children inside its own box, so the height that the
// size script measures includes them. The marker rules replace context-stroke and context-fill
// attributes with a theme colour, which works because CSS rules outrank SVG presentation
// attributes. A line of class arr shows its head only if the drawing defines a marker with the id
// "arrow". The error bridge script gives its message box the class kw-error.
constexpr std::string_view kRules =
    "*,*::before,*::after{box-sizing:border-box}"
    "html,body{margin:0;background:transparent}"
    "body{display:flow-root;padding:4px;color:var(--color-text-primary);font:400 13px/1.6 var(--font-sans)}"
    "h1{font-size:15px}h2{font-size:14px}h3{font-size:13px}h1,h2,h3{font-weight:500;margin:0 0 8px}"
    "p{margin:0 0 8px}b,strong{font-weight:500}"
    ".sr-only{position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);"
    "white-space:nowrap;border:0}"
    "svg{display:block;width:100%;height:auto}"
    "svg text{fill:var(--color-text-primary);font-family:var(--font-sans);font-size:14px}"
    ".t{font-size:14px;font-weight:400}"
    ".ts{font-size:12px;font-weight:400;fill:var(--color-text-secondary)}"
    ".th{font-size:14px;font-weight:500}"
    ".box{fill:var(--color-background-secondary);stroke:var(--color-border-secondary);stroke-width:0.5}"
    ".node{cursor:pointer}.node:hover{opacity:0.85}"
    "marker :is([stroke=\"context-stroke\"],[stroke=\"context-fill\"]){stroke:var(--color-text-secondary)}"
    "marker :is([fill=\"context-stroke\"],[fill=\"context-fill\"]){fill:var(--color-text-secondary)}"
    ".arr{fill:none;stroke:var(--color-text-secondary);stroke-width:1.5;marker-end:url(#arrow)}"
    ".leader{fill:none;stroke:var(--color-text-tertiary);stroke-width:0.5;stroke-dasharray:3 3}"
    "button,input,select,textarea{font:inherit;color:inherit}"
    "button{background:transparent;border:0.5px solid var(--color-border-secondary);"
    "border-radius:var(--border-radius-md);padding:5px 12px;cursor:pointer}"
    "button:hover{background:var(--color-background-secondary)}"
    "button:disabled{opacity:0.5;cursor:default}"
    "input:not([type]),input[type=\"text\"],input[type=\"number\"],input[type=\"search\"],select,textarea{"
    "background:var(--color-background-primary);border:0.5px solid var(--color-border-secondary);"
    "border-radius:var(--border-radius-md);padding:5px 8px}"
    "input[type=\"range\"],input[type=\"checkbox\"],input[type=\"radio\"]{accent-color:var(--color-accent)}"
    ":focus-visible{outline:2px solid var(--color-accent);outline-offset:1px}"
    ".kw-error{margin:8px 0;padding:8px 10px;border-radius:var(--border-radius-md);"
    "background:var(--color-background-danger);color:var(--color-text-danger);font-size:12px}";

void append_decl(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(":").append(value).append(";");
}

// The declarations of one theme: the root variables, then one rule per
// colour family under `scope` (":root" or a theme selector).
void append_theme(std::string& out, std::string_view scope, bool dark) {
  // The caller supplies any surrounding media query; this block opens and closes only its own
  // rules.
  out.append(scope).append("{");
  if (dark) out.append("color-scheme:dark;");
  for (const Var& v : kVars) {
    // The light block writes every variable and the dark ones only those that differ.
    // --color-border-info, for example, has no dark value, so #378ADD from the plain :root block
    // stays in force in both themes.
    if (!dark) append_decl(out, v.name, v.light);
    else if (!v.dark.empty()) append_decl(out, v.name, v.dark);
  }
  out.append("}");
  for (const Family& f : kFamilies) {
    // For blue in the light theme this gives ":root
    // .c-blue{--f:#E6F1FB;--s:#185FA5;--t:#0C447C;--u:#185FA5;}". Custom properties inherit, so
    // with nested families the innermost one colours a shape.
    out.append(scope).append(" .c-").append(f.name).append("{");
    for (std::size_t i = 0; i < 4; ++i) append_decl(out, kFamilyVars[i], dark ? f.dark[i] : f.light[i]);
    out.append("}");
  }
}

// Shapes, and title and body texts, that carry a family class or sit
// inside an element that does.
std::string family_rules() {
  std::string families;
  for (const Family& f : kFamilies) families.append(families.empty() ? "" : ",").append(".c-").append(f.name);
  // One :is() list of all family classes, so each rule below is written once and takes its colours
  // from the variables instead of being repeated for nine families.
  const std::string any = ":is(" + families + ")";
  std::string out;
  // The first selector matches a shape inside a family element, the second a shape that carries
  // the class itself.
  out += any + " :is(rect,circle,ellipse,polygon),:is(rect,circle,ellipse,polygon)" + any +
         "{fill:var(--f);stroke:var(--s)}";
  out += any + " :is(.t,.th)," + any + ":is(.t,.th){fill:var(--t)}";
  out += any + " .ts," + any + ".ts{fill:var(--u)}";
  return out;
}

// The order and the selectors decide which theme wins. Without data-theme the media query follows
// the system; "light" is excluded from that query and falls back to the plain :root values; "dark"
// matches the last dark block even on a light system.
std::string make_style_sheet() {
  std::string out;
  out.append(":root{color-scheme:light dark}");
  append_theme(out, ":root", false);
  out.append("@media (prefers-color-scheme: dark){");
  // The :not() also raises the specificity above plain :root, so these values override the light
  // ones.
  append_theme(out, ":root:not([data-theme=\"light\"])", true);
  out.append("}");
  append_theme(out, ":root[data-theme=\"dark\"]", true);
  // The variables are already light here, but the first rule allows both schemes, so without this
  // line native controls would still follow a dark system.
  out.append(":root[data-theme=\"light\"]{color-scheme:light}");
  // These rules win over kRules although they come first: a family class plus .ts outweighs .ts
  // alone, and a family class plus a shape element outweighs .box.
  out += family_rules();
  out += kRules;
  return out;
}

// The static local is built on the first call, with initialisation that the language makes
// thread-safe, and the reference stays valid until program exit.
const std::string& style_sheet() {
  static const std::string sheet = make_style_sheet();
  return sheet;
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of multi-byte characters never
// equal these ASCII ones. "A<B" becomes "A&lt;B".
std::string escape_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// A view over the linked-in bytes with an explicit length, so no terminating zero is needed and
// nothing is copied.
std::string_view chart_js() { return {reinterpret_cast<const char*>(embedded::kChartJs), embedded::kChartJsSize}; }

std::string build_widget_page(std::string_view title, std::string_view widget_code) {
  // A case-sensitive substring test: the word "Chart" in a label also brings the library in, while
  // "chart" alone does not.
  const bool with_chart = widget_code.find("Chart") != std::string_view::npos;
  std::string_view code = core::trim_unicode(widget_code);
  std::string page;
  // Only an estimate to avoid regrowth while appending; the constant leaves room for the title and
  // the fixed strings.
  page.reserve(code.size() + style_sheet().size() + (with_chart ? chart_js().size() : 0) + 16384);
  page.append(kHeadOpen).append(kPolicy).append(kHeadMeta);
  page += escape_title(core::trim_unicode(title));
  page.append("</title><style>").append(style_sheet()).append("</style><script>");
  // Runs before every other script, so that errors in the library and in the drawing's own scripts
  // reach its listener.
  page.append(kErrorBridgeScript).append("</script>");
  if (with_chart) {
    // The theme script sets defaults on the Chart object, so the library has to be loaded first,
    // and both must precede the drawing, whose charts pick up those defaults when created.
    page.append("<script>").append(chart_js()).append("</script><script>");
    page.append(kChartThemeScript).append("</script>");
  }
  // The code goes in unescaped, as its markup and scripts are meant to take effect.
  page.append("</head><body>\n").append(code);
  // The size script calls kelvaneVector as soon as it runs, so the export script that defines it
  // must come first.
  page.append("\n<script>").append(kExportBridgeScript).append(kSizeThemeScript).append("</script></body></html>");
  return page;
}

}  // namespace vexa::agent::widget
