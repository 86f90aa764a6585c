/*
 * Pins down the JSON text in which a message's tool steps, plan cards and widgets are stored.
 * Writing is compared character by character, so a change in key order, spacing or escaping fails
 * here. Reading is checked for what it accepts, namely objects and positional arrays, and for what
 * makes it give up on a whole list. A last test sends cards through both directions and expects
 * equal records.
 */
#include "vexa-agent/src/store.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::agent::store {
namespace {

PlanCardRecord pending_card(std::string plan_id) {
  PlanCardRecord c;
  c.plan_id = std::move(plan_id);
  c.action = "add_tag";
  c.summary = "新增变量 \"温度\"";
  c.items = {"TT-101", "TT-102"};
  c.status = std::string(kCardPending);
  return c;
}

TEST(MessageRecordsTest, PendingCardWritesEightKeysInOrder) {
  EXPECT_EQ(write_plan_cards({pending_card("p-1")}),
            R"([{"plan_id":"p-1","action":"add_tag","summary":"新增变量 \"温度\"","items":["TT-101","TT-102"],)"
            R"("warnings":[],"blocked":false,"status":"pending","result_text":""}])");
}

TEST(MessageRecordsTest, OptionalCardMembersAreWrittenOnlyWhenPresent) {
  PlanCardRecord c = pending_card("p-2");
  c.blocked = true;
  // An empty string is still a present value, so the key is written. Presence decides, not
  // content, and not the `blocked` flag either.
  c.blocked_reason = "";
  c.target_screen_id = "screen-1";
  EXPECT_EQ(write_plan_cards({c}),
            R"([{"plan_id":"p-2","action":"add_tag","summary":"新增变量 \"温度\"","items":["TT-101","TT-102"],)"
            R"("warnings":[],"blocked":true,"blocked_reason":"","status":"pending","result_text":"",)"
            R"("target_screen_id":"screen-1"}])");
}

TEST(MessageRecordsTest, EmptyListsAndOtherRecords) {
  EXPECT_EQ(write_tool_steps({}), "[]");
  EXPECT_EQ(write_plan_cards({}), "[]");
  EXPECT_EQ(write_widgets({}), "[]");
  // The summary holds a real line feed. The expected text is a raw string, so its \n is a
  // backslash and an n: the line feed is written escaped.
  EXPECT_EQ(write_tool_steps({{"c1", "vexa_list_tags", "列出变量", true, "共 3 个\n变量"}}),
            R"([{"call_id":"c1","name":"vexa_list_tags","title":"列出变量","ok":true,"summary":"共 3 个\n变量"}])");
  EXPECT_EQ(write_widgets({{"w-1", "趋势"}}), R"([{"id":"w-1","title":"趋势"}])");
}

// Lacks the braces and the required `status`, so each use can complete the object or leave it
// faulty in its own way.
constexpr const char* kCardKeys =
    R"("plan_id":"p","action":"a","summary":"s","items":["i"],"warnings":[],"blocked":false)";

TEST(MessageRecordsTest, ReadsCardLists) {
  struct Case {
    std::string text;
    bool reads;
    std::string what;
  };
  // A std::string, because "[{" + kCardKeys would add two pointers and not compile.
  const std::string keys = kCardKeys;
  // A positional card has its values in the order of the keys, with the blocked reason in seventh
  // place even when it is null. `status` comes eighth and is required; the result text and the
  // screen id may be left off, hence 8 to 10 values. A missing result_text is accepted but a null
  // one isn't, and one bad element fails the whole list, not just itself.
  const std::vector<Case> cases = {
      {"[]", true, "empty array"},
      {" \n[ ]\t", true, "blanks around"},
      {"[{" + keys + R"(,"status":"pending"}])", true, "no result_text"},
      {"[{" + keys + "}]", false, "no status"},
      {"[{" + keys + R"(,"status":"pending","result_text":null}])", false, "null result_text"},
      {"[{" + keys + R"(,"status":"pending","status":"applied"}])", false, "a key twice"},
      {"[{" + keys + R"(,"status":"pending","later":{"x":[1]}}])", true, "unknown key"},
      {R"([["p","a","s",["i"],[],false,null,"pending"]])", true, "positional 8"},
      {R"([["p","a","s",["i"],[],false,null,"pending","done"]])", true, "positional 9"},
      {R"([["p","a","s",["i"],[],false,null,"pending","done","sc"]])", true, "positional 10"},
      {R"([["p","a","s",["i"],[],false,null]])", false, "positional 7"},
      {R"([["p","a","s",["i"],[],false,null,"pending","done","sc","x"]])", false, "positional 11"},
      {"{" + keys + R"(,"status":"pending"})", false, "object instead of array"},
      {"[{" + keys + R"(,"status":"pending"}] x)", false, "trailing text"},
      {"[{" + keys + R"(,"status":"pending"}][])", false, "a second array"},
      {"[{" + keys + R"(,"status":"pending","blocked":0}])", false, "blocked a number"},
      {R"([{"plan_id":"p","action":"a","summary":"s","items":[1],"warnings":[],"blocked":false,"status":"x"}])", false,
       "item not a string"},
      {"[{" + keys + R"(,"status":"pending"},{"plan_id":"q"}])", false, "second element fails the list"},
      {"not json", false, "not json"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_plan_cards(c.text).has_value(), c.reads) << c.what;
}

TEST(MessageRecordsTest, ReadCardTakesDefaultsAndDropsUnknownKeys) {
  // Null stands for "absent" in the two optional members. Written back, they and the unknown key
  // are gone, and the result_text that was missing appears as an empty string.
  const auto cards = read_plan_cards(std::string("[{") + kCardKeys +
                                     R"(,"blocked_reason":null,"status":"pending","target_screen_id":null,"x":1}])");
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].result_text, "");
  EXPECT_FALSE((*cards)[0].blocked_reason);
  EXPECT_FALSE((*cards)[0].target_screen_id);
  EXPECT_EQ(write_plan_cards(*cards), std::string("[{") + kCardKeys + R"(,"status":"pending","result_text":""}])");

  const auto positional = read_plan_cards(R"([["p","a","s",["i"],[],true,"锁定","pending"]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ((*positional)[0].blocked_reason, "锁定");
  EXPECT_EQ((*positional)[0].result_text, "");
  EXPECT_FALSE((*positional)[0].target_screen_id);
}

TEST(MessageRecordsTest, ReadsToolStepsAndWidgetsStrictly) {
  struct Case {
    std::string text;
    bool reads;
  };
  // Steps have no optional members: an array needs exactly five values, and neither null nor "yes"
  // is converted to the expected type.
  const std::vector<Case> steps = {
      {R"([{"call_id":"c","name":"n","title":"t","ok":true,"summary":"s"}])", true},
      {R"([["c","n","t",false,"s"]])", true},
      {R"([["c","n","t",false]])", false},
      {R"([{"call_id":"c","name":"n","title":"t","ok":"yes","summary":"s"}])", false},
      {R"([{"call_id":"c","name":"n","title":"t","ok":true}])", false},
      {R"([{"call_id":null,"name":"n","title":"t","ok":true,"summary":"s"}])", false},
  };
  for (const Case& c : steps) EXPECT_EQ(read_tool_steps(c.text).has_value(), c.reads) << c.text;
  const std::vector<Case> widgets = {
      {R"([{"title":"t","id":"w"}])", true}, {R"([["w","t"]])", true},   {R"([["w"]])", false},
      {R"([["w","t","x"]])", false},         {R"([{"id":"w"}])", false},
  };
  for (const Case& c : widgets) EXPECT_EQ(read_widgets(c.text).has_value(), c.reads) << c.text;
}

TEST(MessageRecordsTest, ListsSurviveWriteAndRead) {
  PlanCardRecord c = pending_card("计划-1");
  c.warnings = {"注意"};
  c.blocked_reason = "被锁";
  c.result_text = "已取消执行";
  c.status = std::string(kCardCancelled);
  c.target_screen_id = "s1";
  const std::vector<PlanCardRecord> cards = {c, pending_card("p\"2\\")};
  EXPECT_EQ(read_plan_cards(write_plan_cards(cards)), cards);
  // The plan id stands unescaped between quotes, as the status search wants.
  EXPECT_NE(write_plan_cards(cards).find("\"计划-1\""), std::string::npos);
}

}  // namespace
}  // namespace vexa::agent::store
