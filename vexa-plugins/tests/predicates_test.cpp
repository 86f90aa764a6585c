/*
 * Runs the manifest predicates and the skill front-matter check over tables of texts, each paired
 * with the answer expected for it. The yes-or-no predicates share one table runner. The command
 * check also needs real files, so its test first fills a temporary folder. The front-matter test
 * has its own loop, because there the answer is a list of messages instead of a bool.
 */
#include "vexa-plugins/src/predicates.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::manifest {
namespace {

// One text and its verdict. The view owns nothing, so the text must outlive the table; string
// literals do.
struct Judged {
  std::string_view text;
  bool expected;
};

// Takes any callable from a string_view to bool, so free predicates and lambdas fit alike.
// EXPECT_EQ lets the rest of a table run after a mismatch, and the quotes around the text make an
// empty or blank one visible in the failure output.
template <typename Fn>
void expect_all(Fn judge, std::initializer_list<Judged> cases) {
  for (const Judged& c : cases) EXPECT_EQ(judge(c.text), c.expected) << '"' << c.text << '"';
}

TEST(PredicatesTest, PluginIds) {
  // The length bounds are 2 and 24: "a" fails and "ab" passes, a to x is 24 letters and passes,
  // and adding y makes 25 and fails. An id starts with a lower-case letter, and hyphens may only
  // stand singly between other characters, so "opc-", "opc--ua" and "-opc" all fail.
  expect_all(is_valid_plugin_id, {
                                     {"ab", true},
                                     {"opc-ua-2", true},
                                     {"abcdefghijklmnopqrstuvwx", true},
                                     {"a", false},
                                     {"abcdefghijklmnopqrstuvwxy", false},
                                     {"2opc", false},
                                     {"opc-", false},
                                     {"opc--ua", false},
                                     {"Opc", false},
                                     {"opc_ua", false},
                                     {"-opc", false},
                                     {"", false},
                                     {"opé", false},
                                     // Reserved beginnings are the callers' rule.
                                     {"vexa-tools", true},
                                 });
}

TEST(PredicatesTest, ToolNames) {
  // The upper bound is 30: the 26 letters plus "_123" pass, and one more digit makes 31 and fails.
  // Unlike the hyphen in an id, an underscore may end the name ("probe_"), but it may not begin it
  // or be doubled. A doubled underscore also separates the parts of an exposed tool name, as
  // counted in reconcile_test.cpp.
  expect_all(is_valid_tool_name, {
                                     {"read_tags", true},
                                     {"probe_", true},
                                     {"ab", true},
                                     {std::string_view("abcdefghijklmnopqrstuvwxyz_123"), true},
                                     {"read__tags", false},
                                     {"_read", false},
                                     {"readTags", false},
                                     {"abcdefghijklmnopqrstuvwxyz_1234", false},
                                     {"a", false},
                                     {"read-tags", false},
                                     {"9read", false},
                                 });
}

TEST(PredicatesTest, ThreePartVersions) {
  // The core must be three non-empty runs of digits; a suffix may follow after "-" or "+". Leading
  // zeros are accepted. The 20-digit part is larger than a 64-bit integer can hold, so a predicate
  // that converted the parts to numbers and failed on overflow would break this case.
  expect_all(is_three_part_version, {
                                        {"1.2.3", true},
                                        {"01.2.3", true},
                                        {"1.2.3-beta.1", true},
                                        {"1.2.3+build5", true},
                                        {"99999999999999999999.0.0", true},
                                        {"1.2", false},
                                        {"1.2.3.4", false},
                                        {"1..3", false},
                                        {"v1.2.3", false},
                                        {" 1.2.3", false},
                                        {"1.2.x", false},
                                        {"", false},
                                        {"-1.2.3", false},
                                    });
}

TEST(PredicatesTest, SafeRelativePaths) {
  // Both slashes count as separators, so "web\\..\\x" is refused like its forward form. ".." is
  // refused as a whole segment wherever it stands, even in "web/..", which does not climb above
  // the root; as the start of a longer name ("..x") it is harmless. Blanks around the path are
  // ignored, the ideographic space U+3000 included, yet a path of blanks alone counts as empty. A
  // drive letter is refused with or without a slash after it.
  expect_all(is_safe_relative_path, {
                                        {"web/index.html", true},
                                        {"./bin/x", true},
                                        {"bin\\x.exe", true},
                                        {"  web/a.html  ", true},
                                        {"web/..x", true},
                                        {"a//b", true},
                                        {"\u3000web/a.html", true},
                                        {"", false},
                                        {"   ", false},
                                        {"/etc/x", false},
                                        {"\\server\\share", false},
                                        {"~/x", false},
                                        {"C:/x", false},
                                        {"c:x", false},
                                        {"../x", false},
                                        {"web/../../x", false},
                                        {"web\\..\\x", false},
                                        {"web/..", false},
                                    });
}

using CommandFileTest = vexa::testing::TempDirTest;

TEST_F(CommandFileTest, CommandsThatNameAFileOfThePlugin) {
  const std::filesystem::path folder = dir_;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything looks it up.
  std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n";
  std::filesystem::create_directory(folder / "tool");
  // The link leads to the very file that passes under its own name, so a false for "linked" shows
  // that the link itself is judged and not what it points to.
  std::filesystem::create_symlink(folder / "ffmpeg", folder / "linked");
  // Binds the folder, so that the two-argument predicate fits the one-argument form expect_all()
  // calls.
  const auto judge = [&](std::string_view command) { return has_path_separator(command, folder); };
  // A separator of either kind decides at once: there is no bin folder here, yet "bin/run" is
  // true. A bare name is true only when a regular file of that name lies directly in the folder,
  // so the directory "tool", the absent "python3" and ".." are false.
  expect_all(judge, {
                        {"bin/run", true},
                        {"bin\\run", true},
                        {"ffmpeg", true},
                        {"python3", false},
                        {"tool", false},
                        {"linked", false},
                        {"", false},
                        {"..", false},
                    });
  // With no folder on disk the separator still decides, and a bare name is simply not found: the
  // answer is false, and an exception would fail the test.
  EXPECT_TRUE(has_path_separator("bin/run", folder / "missing"));
  EXPECT_FALSE(has_path_separator("ffmpeg", folder / "missing"));
}

TEST(PredicatesTest, WriteLikeToolNames) {
  // Case does not matter, but a bare verb is not enough: "write" alone is false, while
  // "write_coil" and "DEVICE_WRITE", with an underscore on one side, are true. "set_timer" and
  // "get_value" stay false, so neither a leading "set" nor the word "value" decides by itself.
  expect_all(is_write_like_tool_name, {
                                          {"plc_write_once", true},
                                          {"Write_Tag", true},
                                          {"do_setpoint", true},
                                          {"force_value_x", true},
                                          {"write_coil", true},
                                          {"DEVICE_WRITE", true},
                                          {"read_tags", false},
                                          {"get_value", false},
                                          {"set_timer", false},
                                          {"write", false},
                                          {"", false},
                                      });
}

TEST(PredicatesTest, SkillFrontMatter) {
  const std::string no_name = "元信息缺 name";
  const std::string no_description = "元信息缺 description（AI 助手靠它判断什么时候用这项技能）";
  // An empty message list means that the text is accepted.
  struct FrontCase {
    std::string_view what;
    std::string text;
    std::vector<std::string> messages;
  };
  // A missing opening or closing line ends the check with a single message: the first "no opening
  // line" text lacks a description too, but that is not reported. Otherwise the name is judged
  // before the description. Keys must match in case and start their line, so "Name" and an
  // indented "description" count as absent. When a key is repeated the last line wins, and the
  // closing line needs no line feed after it.
  const FrontCase cases[] = {
      {"a correct block", "---\nname: demo\ndescription: 看报警\n---\n正文", {}},
      {"byte-order marks first", "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: demo\r\ndescription: d\r\n---\r\n", {}},
      {"quoted name", "---\nname: \"demo-skill\"\ndescription: d\n---", {}},
      {"name in apostrophes, later lines win", "---\nname: x\nname: 'demo'\ndescription: \ndescription: d\n---", {}},
      {"no opening line", "name: demo\n---", {"SKILL.md 要以 --- 开头写 name 和 description"}},
      {"a blank before the opening line", " ---\nname: demo\n---", {"SKILL.md 要以 --- 开头写 name 和 description"}},
      {"no closing line", "---\nname: demo\ndescription: d\n", {"SKILL.md 开头的 --- 元信息块没有闭合"}},
      {"keys in other case", "---\nName: x\n description: d\n---", {no_name, no_description}},
      {"a description of spaces", "---\nname: demo\ndescription:    \n---", {no_description}},
      {"another name", "---\nname: other\ndescription: d\n---", {"元信息 name「other」要和技能目录名「demo」一致"}},
      {"both missing", "---\n---", {no_name, no_description}},
  };
  for (const FrontCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the label's text, so renaming that case would silently give it the folder "demo"
    // and make it fail.
    const std::string_view folder = c.what == "quoted name" ? "demo-skill" : "demo";
    // Whole vectors are compared, so the order and the number of messages matter as well as their
    // words.
    EXPECT_EQ(check_skill_front_matter(c.text, folder), c.messages);
  }
}

}  // namespace
}  // namespace vexa::plugins::manifest
