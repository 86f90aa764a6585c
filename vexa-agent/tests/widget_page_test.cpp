/*
 * Checks the HTML page that build_widget_page wraps around a title and a fragment of widget code,
 * and the Chart.js text that chart_js returns. The page is treated as plain text: the tests search
 * for pieces, count them and compare positions, without parsing the HTML or running a script. The
 * test of the embedded library also reads two files from disk, through paths given by macros.
 */
#include "vexa-agent/src/widget_page.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::agent::widget {
namespace {

// Binary mode keeps line endings as they are, which the size comparison with the embedded library
// needs. A file that cannot be opened gives an empty string, not an error.
std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string title_of(const std::string& page) {
  std::size_t open = page.find("<title>") + 7;
  return page.substr(open, page.find("</title>") - open);
}

TEST(WidgetPageTest, TheTitleIsTrimmedAndEscapedOnce) {
  struct Case {
    std::string_view title;
    std::string_view written;
  };
  // An entity already in the title is escaped like other text, so its ampersand becomes an entity
  // again. Single quotes stay, and an ideographic space is trimmed like a blank, which here leaves
  // an empty title.
  const std::vector<Case> cases = {
      {R"(  A<B> & "C"  )", "A&lt;B&gt; &amp; &quot;C&quot;"},
      {"&amp;&lt;", "&amp;amp;&amp;lt;"},
      {"'单引号'", "'单引号'"},
      {"\u3000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(title_of(build_widget_page(c.title, "<p/>")), c.written) << c.title;
}

TEST(WidgetPageTest, ChartJsComesOnlyWithCodeThatSaysChart) {
  const std::string_view lib = chart_js();
  struct Case {
    std::string_view code;
    bool with_chart;
  };
  // The match is case-sensitive and looks at the raw code, so the word in body text or in an SVG
  // title brings the library in as well.
  const std::vector<Case> cases = {
      {"<canvas id=c></canvas><script>new Chart(c,{})</script>", true},
      {"<p>Chart 只在正文里</p>", true},
      {"<svg viewBox=\"0 0 680 10\"><title>Chart</title></svg>", true},
      {"<p>chart 小写</p>", false},
      {"<p>CHART</p>", false},
  };
  for (const Case& c : cases) {
    const std::string page = build_widget_page("图", c.code);
    EXPECT_EQ(occurrences(page, lib), c.with_chart ? 1u : 0u) << c.code;
    EXPECT_EQ(occurrences(page, "__vexaSyncChartTheme=sync"), c.with_chart ? 1u : 0u) << c.code;
  }
}

TEST(WidgetPageTest, ThePiecesFollowEachOtherInOrder) {
  const std::string page = build_widget_page("趋势", "\n  <script>new Chart(x)</script>\n<p>图</p>\t\n");
  EXPECT_THAT(page,
              ::testing::StartsWith("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta "
                                    "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
                                    "'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:\"><meta "
                                    "name=\"color-scheme\" content=\"light dark\"><meta name=\"viewport\" "
                                    "content=\"width=device-width, initial-scale=1\"><title>趋势</title><style>"));
  const std::size_t error_bridge = page.find("</style><script>window.sendPrompt=");
  const std::size_t library = page.find(std::string("</script><script>") + std::string(chart_js().substr(0, 40)));
  const std::size_t theme = page.find("</script><script>(function(){function sync()");
  const std::size_t body = page.find("</script></head><body>\n<script>new Chart(x)</script>\n<p>图</p>\n<script>");
  // npos is the largest size_t, so without these checks a missing right-hand piece would pass the
  // comparisons below.
  ASSERT_NE(error_bridge, std::string::npos);
  ASSERT_NE(library, std::string::npos);
  ASSERT_NE(theme, std::string::npos);
  ASSERT_NE(body, std::string::npos);
  EXPECT_LT(error_bridge, library);
  EXPECT_LT(library, theme);
  EXPECT_LT(theme, body);
  EXPECT_THAT(page, ::testing::EndsWith("</script></body></html>"));
  // The page's own closing script is the last line feed before "<script>".
  EXPECT_EQ(page.rfind("\n<script>"), page.find("\n<script>", body + 30));
}

TEST(WidgetPageTest, TheEmbeddedLibraryIsThePinnedPackageFile) {
  const std::string file = file_text(VEXA_CHARTJS_FILE);
  ASSERT_FALSE(file.empty()) << VEXA_CHARTJS_FILE;
  EXPECT_EQ(chart_js().size(), file.size());
  EXPECT_TRUE(chart_js() == file);
  // The lock file names the version the web build installs.
  const std::string lock = file_text(VEXA_WEB_LOCK_FILE);
  // m points into lock, so lock must stay alive and unchanged while m[1] is read.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lock, m, std::regex(R"re("node_modules/chart\.js": \{\s*"version": "([^"]+)")re")));
  // The line feed closes the version, so that 1.2 would not pass for 1.20.
  EXPECT_THAT(std::string(chart_js().substr(0, 100)), ::testing::HasSubstr("Chart.js v" + m[1].str() + "\n"));
  EXPECT_THAT(std::string(chart_js().substr(chart_js().size() - 60)),
              ::testing::HasSubstr("//# sourceMappingURL=chart.umd.min.js.map"));
}

// The media rule leaves out a root marked light, so an explicit light choice holds even when the
// system prefers dark.
TEST(WidgetPageTest, TheStyleSheetSwitchesThemesByPreferenceAndAttribute) {
  const std::string page = build_widget_page("图", "<p/>");
  for (std::string_view rule :
       {":root{color-scheme:light dark}",
        "@media (prefers-color-scheme: dark){:root:not([data-theme=\"light\"]){color-scheme:dark;",
        ":root[data-theme=\"dark\"]{color-scheme:dark;--color-background-primary:#111827;",
        ":root[data-theme=\"light\"]{color-scheme:light}",
        ":root .c-teal{--f:#E1F5EE;--s:#0F6E56;--t:#085041;--u:#0F6E56;}",
        ":root[data-theme=\"dark\"] .c-gray{--f:#334155;--s:#94a3b8;--t:#e2e8f0;--u:#94a3b8;}"}) {
    EXPECT_THAT(page, ::testing::HasSubstr(std::string(rule)));
  }
}

}  // namespace
}  // namespace vexa::agent::widget
