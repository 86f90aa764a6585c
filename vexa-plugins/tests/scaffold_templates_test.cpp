// The escapes that keep a typed name from changing the generated code: an
// ordinary name stays as typed, every special character is escaped for its
// place.

#include "vexa-plugins/src/scaffold_templates.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vexa::plugins::host {
namespace {

TEST(ScaffoldTemplatesTest, OrdinaryNamesStayAsTyped) {
  // The loop variable is a std::string, so each literal is converted and can be joined with the
  // quotes below.
  for (const std::string name : {"演示插件", "Demo Tool-2_b", "报警 日报（夜班）"}) {
    EXPECT_EQ(c_string_literal(name), "\"" + name + "\"");
    EXPECT_EQ(rust_string_literal(name), "\"" + name + "\"");
    EXPECT_EQ(script_string(name), "\"" + name + "\"");
    EXPECT_EQ(html_text(name), name);
    // The colon in this suffix is the full-width one, which does not separate a key in YAML, so
    // the text needs no quotes.
    EXPECT_EQ(yaml_scalar(name + "的使用说明：什么时候用。"), name + "的使用说明：什么时候用。");
    EXPECT_EQ(one_line(name), name);
  }
}

TEST(ScaffoldTemplatesTest, SpecialCharactersAreEscapedForTheirPlace) {
  const struct {
    const char* name;
    std::string (*escape)(std::string_view);
    std::string in;
    std::string out;
  } cases[] = {
      {"python/js", c_string_literal, "a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
      {"rust", rust_string_literal, "a\"b\\c\nd\x01\x7f", R"("a\"b\\c\nd\x01\x7f")"},
      {"script", script_string, "</script><b>\"", R"("\u003c/script>\u003cb>\"")"},
      {"html", html_text, R"(<a href="x">&'</a>)", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"yaml quote", yaml_scalar, "a\"b", R"("a\"b")"},
      {"yaml colon", yaml_scalar, "a: b", R"("a: b")"},
      {"yaml comment", yaml_scalar, "a #b", R"("a #b")"},
      {"yaml dash", yaml_scalar, "- a", R"("- a")"},
      {"yaml line", yaml_scalar, "a\nb\u2028c\\", R"("a\x0ab\Lc\\")"},
      {"one line", one_line, "a\r\nb\u2028c\u0085d", "a  b c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.escape(c.in), c.out) << c.name;
}

// The text put in for @X@ looks like a mark itself and stays @Y@, while the @Y@ of the template
// becomes 2. The unknown @d@ is copied as it is.
TEST(ScaffoldTemplatesTest, MarksAreFilledOnceAndTheirTextsNotSearchedAgain) {
  EXPECT_EQ(fill_marks("a@X@b@Y@c@d@", {{"@X@", "@Y@"}, {"@Y@", "2"}}), "a@Y@b2c@d@");
  // A single sign opens no mark and is kept.
  EXPECT_EQ(fill_marks("@", {{"@X@", "1"}}), "@");
}

}  // namespace
}  // namespace vexa::plugins::host
