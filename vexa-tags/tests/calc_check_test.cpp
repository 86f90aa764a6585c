/*
 * Checks the validation of a whole tag table, which answers with a list of messages that is empty
 * when the table passes. The helpers build plain tags and calculated tags, and tables made of them
 * go straight to validate_calc_tags. The case tables compare complete lists, so the wording and
 * the order of messages both count. Messages about single tags are expected before those about
 * cycles.
 */
#include "vexa-tags/src/calc_check.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexa::tags::expr {
namespace {

using model::TagDataType;
using model::TagDef;
using model::TagKind;
using Messages = std::vector<std::string>;

TagDef io(std::string name, TagDataType type = TagDataType::kFloat) {
  TagDef t;
  t.name = std::move(name);
  t.data_type = type;
  return t;
}

TagDef calc(std::string name, std::string formula, TagDataType type = TagDataType::kFloat) {
  TagDef t = io(std::move(name), type);
  t.kind = TagKind::kCalc;
  t.expression = std::move(formula);
  return t;
}

TEST(ValidateCalcTags, PassingTables) {
  EXPECT_TRUE(validate_calc_tags({}).empty());
  EXPECT_TRUE(validate_calc_tags(std::vector{io("a"), io("s", TagDataType::kString)}).empty());
  EXPECT_TRUE(validate_calc_tags(std::vector{io("a"), io("i", TagDataType::kInt), io("b", TagDataType::kBool),
                                             calc("c", "a + i * b"), calc("d", "c + if(b, a, 1)", TagDataType::kBool)})
                  .empty());
}

// One tag can give several messages: first the one about its own type, then those about its
// inputs, once per name. A tag that reads itself gets the self-reference message and no cycle
// message. Reading a tag whose formula does not parse is not reported at the reader, so only c
// appears in that case. Byte order puts B before a before z.
TEST(ValidateCalcTags, PerTagMessages) {
  struct Case {
    const char* what;
    std::vector<TagDef> table;
    Messages expected;
  };
  const Case cases[] = {
      {"string type and missing input",
       {calc("c", "Missing + 1", TagDataType::kString)},
       {"计算点 'c' 的数据类型不能为 string（仅支持 float/int/bool）", "计算点 'c' 引用了不存在的变量 'Missing'"}},
      {"formula does not parse",
       {calc("c", "1 +"), calc("d", "c * 2")},
       {"计算点 'c' 公式解析失败：表达式语法错误，意外符号：None"}},
      {"empty formula", {calc("c", " ")}, {"计算点 'c' 公式解析失败：表达式不能为空"}},
      {"reads itself", {calc("c", "c + c + 1")}, {"计算点 'c' 存在自循环引用"}},
      {"same name read twice", {calc("c", "m + m * m")}, {"计算点 'c' 引用了不存在的变量 'm'"}},
      {"string input",
       {io("s", TagDataType::kString), calc("c", "s + 1")},
       {"计算点 'c' 引用的变量 's' 类型为 string，无法参与公式运算"}},
      {"string calc input",
       {calc("s", "1", TagDataType::kString), calc("c", "s")},
       {"计算点 's' 的数据类型不能为 string（仅支持 float/int/bool）",
        "计算点 'c' 引用的变量 's' 类型为 string，无法参与公式运算"}},
      {"byte order of the names read",
       {calc("c", "z + a + B")},
       {"计算点 'c' 引用了不存在的变量 'B'", "计算点 'c' 引用了不存在的变量 'a'", "计算点 'c' 引用了不存在的变量 'z'"}},
      {"system tags are not in the table",
       {calc("c", "System_Ch_sim_Online")},
       {"计算点 'c' 引用了不存在的变量 'System_Ch_sim_Online'"}},
      {"later tag of a name counts", {io("x", TagDataType::kString), io("x"), calc("c", "x")}, {}},
      {"function names are not references", {calc("c", "max(1, 2) + abs(-1)")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_calc_tags(c.table), c.expected) << c.what;
}

// A message lists the path from the tag where the loop closes back to that same tag. With a → b →
// c and c reading a and b, the edge to a closes a → b → c → a, and the edge to b closes b → c → b.
// A loop already reported is not repeated from its other members.
TEST(ValidateCalcTags, Cycles) {
  struct Case {
    const char* what;
    std::vector<TagDef> table;
    Messages expected;
  };
  const Case cases[] = {
      {"a reads b, b reads a", {calc("a", "b"), calc("b", "a")}, {"计算点存在循环引用：a → b → a"}},
      {"a, b, c with two closing edges",
       {calc("a", "b"), calc("b", "c"), calc("c", "a + b")},
       {"计算点存在循环引用：a → b → c → a", "计算点存在循环引用：b → c → b"}},
      {"cycle found from a later start",
       {calc("x", "1"), io("i"), calc("p", "q + i"), calc("q", "r"), calc("r", "q")},
       {"计算点存在循环引用：q → r → q"}},
      {"through an unparsable tag no cycle passes",
       {calc("a", "b"), calc("b", "a +")},
       {"计算点 'b' 公式解析失败：表达式语法错误，意外符号：None"}},
      {"per-tag messages come first",
       {calc("a", "b + m"), calc("b", "a")},
       {"计算点 'a' 引用了不存在的变量 'm'", "计算点存在循环引用：a → b → a"}},
      {"only calculated tags close cycles", {io("a"), calc("b", "a"), calc("c", "b")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_calc_tags(c.table), c.expected) << c.what;
}

TEST(ValidateCalcTags, LongChainsNeedNoDeepRecursion) {
  constexpr int kLength = 10000;
  std::vector<TagDef> table;
  table.reserve(kLength + 1);
  // Tag c0 reads c1, c1 reads c2 and so on, so following the inputs from c0 goes 10000 steps deep.
  // One stack frame per step could exhaust the stack.
  for (int i = 0; i < kLength; ++i) table.push_back(calc(fmt::format("c{}", i), fmt::format("c{} + 1", i + 1)));
  // The last name, c10000, is a plain tag, so c9999 has an existing input and the chain ends
  // without a cycle.
  table.push_back(io(fmt::format("c{}", kLength)));
  EXPECT_TRUE(validate_calc_tags(table).empty());
  // Closing the chain into a ring gives one message with every name.
  table.back() = calc(fmt::format("c{}", kLength), "c0");
  const Messages messages = validate_calc_tags(table);
  // The assertion stops the test here if the list is empty, since the next lines read messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("计算点存在循环引用：c0 → c1 → c2 → "));
  EXPECT_TRUE(messages[0].ends_with(fmt::format(" → c{} → c0", kLength)));
}

}  // namespace
}  // namespace vexa::tags::expr
