/*
 * Pins how the text of a tool result becomes what a chat shows: a shortened text, a one-line
 * summary, a plan card or a widget card. Most tests run a table of independent cases and print the
 * case name on failure. Inputs are mostly JSON written as raw strings, and malformed or mistyped
 * input is expected to give a fallback or no card.
 */
#include "vexa-agent/src/cards.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"

namespace vexa::agent::harness {
namespace {

// `n` counts copies, not bytes: a three-byte character repeated 100 times gives 300 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit counts characters, and the ellipsis comes on top of it: "abcd" cut at 3 is four
// characters long.
TEST(TruncateCharsTest, CutsByCharacters) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string out;
  };
  // Text exactly at the limit stays whole. With a limit of 0, "a" becomes a bare ellipsis while ""
  // has nothing to cut. The emoji takes four bytes in UTF-8 but counts as one character.
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},        {"abcd", 3, "abc…"}, {"", 0, ""},       {"a", 0, "…"},
      {"画面画面", 2, "画面…"}, {"画面", 2, "画面"}, {"a😀b", 2, "a😀…"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.out) << c.text;
  // 24000 characters of three bytes each make 72000 bytes, so a limit applied to bytes would cut
  // this text.
  const std::string whole = repeat("测", 24000);
  EXPECT_EQ(truncate_chars(whole, 24000), whole);
  const std::string cut = truncate_chars(whole + "试", 24000);
  // The 24000 characters kept plus the ellipsis.
  EXPECT_EQ(core::char_count(cut), 24001u);
  EXPECT_EQ(cut, whole + "…");
}

// Case order follows the precedence: a failed call shows its raw text, then come a textual
// `summary`, the counted arrays, the plan id, and last the plain words.
TEST(ToolResultSummaryTest, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::string text;
    // When false, the text is not read as JSON, so even a `summary` member is shown as raw text.
    bool ok;
    std::string summary;
  };
  // A member of the wrong type does not stop the search: `summary` 5 falls through to `tags`, and
  // `screens` 3 to `active`. In the last case 40 copies of "ab " collapse to 119 characters once
  // the trailing blank is gone; the first 80 are 26 copies (78 characters) plus "ab". The
  // ideographic space U+3000 counts as a blank, so a text of blanks alone gets the same summary as
  // an empty one.
  const std::vector<Case> cases = {
      {"failure cut at 120", repeat("错", 300), false, repeat("错", 120) + "…"},
      {"failure of JSON text", R"({"summary":"s"})", false, R"({"summary":"s"})"},
      {"own summary", R"({"summary":"已保存"})", true, "已保存"},
      {"own summary cut at 100", R"({"summary":")" + repeat("长", 101) + R"("})", true, repeat("长", 100) + "…"},
      {"summary beats screens", R"({"screens":[1,2,3],"summary":"两张"})", true, "两张"},
      {"screens", R"({"screens":[1,2,3]})", true, "读取到 3 张画面"},
      {"summary not text, empty tags", R"({"summary":5,"tags":[]})", true, "读取到 0 个变量"},
      {"channels", R"({"channels":[{}]})", true, "读取到 1 条通道状态"},
      {"active alarms", R"({"active":[1,2]})", true, "当前活动报警 2 条"},
      {"screens not an array", R"({"screens":3,"active":[]})", true, "当前活动报警 0 条"},
      {"plan id untrimmed", R"({"plan_id":" p-1 "})", true, "已生成待确认计划（ p-1 ）"},
      {"no rule: words", R"({"other": 1})", true, R"({"other": 1})"},
      {"empty object", "{}", true, "{}"},
      {"array uses the word rule", "[\n  {\"screens\": [1]}\n]", true, R"([ {"screens": [1]} ])"},
      {"lines and runs of blanks", "第一行\n\n  第二行\t\t第三行  ", true, "第一行 第二行 第三行"},
      {"only blanks", " \n\t\u3000", true, "已完成"},
      {"empty", "", true, "已完成"},
      {"words cut at 80", repeat("ab ", 40), true, repeat("ab ", 26) + "ab…"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_result_summary(c.text, c.ok), c.summary) << c.name;
}

// The change preview that vexa_plan_change and the dry-run screen tools
// answer (written pretty, as the executor writes results).
constexpr std::string_view kPreview = R"({
  "plan_id": "plan-101500-0001",
  "action": "save_screen",
  "summary": "保存画面「一号线」",
  "warnings": ["画面将被覆盖", 3],
  "impact": {"screen_id": " line-1 "},
  "blocked": false
})";

// The preview mixes good and odd values on purpose: a number among the warnings and blanks around
// the screen id.
TEST(PlanCardTest, FromAChangePreview) {
  const auto card = plan_card_from_result("vexa_save_screen", kPreview);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->plan_id, "plan-101500-0001");
  EXPECT_EQ(card->action, "save_screen");
  EXPECT_EQ(card->summary, "保存画面「一号线」");
  EXPECT_TRUE(card->items.empty());
  // The number 3 is dropped, not turned into text.
  EXPECT_EQ(card->warnings, std::vector<std::string>{"画面将被覆盖"});
  EXPECT_FALSE(card->blocked);
  // No reason is given in the preview, so the field stays unset instead of holding an empty
  // string.
  EXPECT_FALSE(card->blocked_reason.has_value());
  EXPECT_EQ(card->status, "pending");
  EXPECT_EQ(card->result_text, "");
  // Taken from `impact` and trimmed.
  EXPECT_EQ(card->target_screen_id, "line-1");
}

TEST(PlanCardTest, TwentyAffectedItemsGiveTwelveLines) {
  std::string affected;
  // Builds "0","1" and so on up to "19", with a comma before each element but the first.
  for (int i = 0; i < 20; ++i) affected += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  const auto card = plan_card_from_result(
      "vexa_plan_change", R"({"plan_id":"p1","summary":"改名","affected":[)" + affected + R"(],"warnings":["w"]})");
  ASSERT_TRUE(card.has_value());
  // An ASSERT, because front() and back() below need a list that is not empty.
  ASSERT_EQ(card->items.size(), 12u);
  EXPECT_EQ(card->items.front(), "0");
  // The cap keeps the first twelve in order, 0 to 11, and adds no line for the eight left out.
  EXPECT_EQ(card->items.back(), "11");
  EXPECT_EQ(card->status, "pending");
  EXPECT_EQ(card->result_text, "");
}

// Each case changes one thing about a minimal plan, so the expected card is the default one with
// at most a few fields altered.
TEST(PlanCardTest, Fields) {
  struct Case {
    const char* name;
    std::string tool;
    std::string text;
    std::optional<store::PlanCardRecord> card;
  };
  // The card expected when only the plan id is given; fields not set here keep their defaults.
  auto card = [](std::string action, std::string summary) {
    store::PlanCardRecord c;
    c.plan_id = "p1";
    c.action = std::move(action);
    c.summary = std::move(summary);
    c.status = "pending";
    return c;
  };
  // Takes the card by value and returns the changed copy, so a change fits inside the table's
  // initializer.
  auto with = [](store::PlanCardRecord c, auto change) {
    change(c);
    return c;
  };
  // Expected as the summary when the result has neither `summary` nor `message`; a `summary` that
  // is present but empty is kept as it is.
  const std::string fallback = "已生成变更预检计划，请确认后执行";
  // Where two keys could supply a field, the first one present decides even if its value is
  // unusable: `affected` "x" hides `items`, an empty `blocked_reason` hides `reason`, and a
  // numeric screen id in `impact` hides the top-level one. `blocked` must be a real boolean, so
  // "yes" leaves it false. A delete_screen action gets no target although `impact` names a screen.
  const std::vector<Case> cases = {
      {"not a plan tool", "vexa_tags_list", R"({"plan_id":"p1"})", std::nullopt},
      {"blank plan id", "vexa_plan_change", R"({"plan_id":"  "})", std::nullopt},
      {"plan id no text", "vexa_plan_change", R"({"plan_id":7})", std::nullopt},
      {"not JSON", "vexa_plan_change", "plan_id: p1", std::nullopt},
      {"an array", "vexa_plan_change", R"([{"plan_id":"p1"}])", std::nullopt},
      {"defaults", "vexa_plugin_toggle", R"({"plan_id":" p1 "})", card("vexa_plugin_toggle", fallback)},
      {"message stands in", "vexa_plugin_install", R"({"plan_id":"p1","message":"安装"})",
       card("vexa_plugin_install", "安装")},
      {"empty summary is a summary", "vexa_plan_change", R"({"plan_id":"p1","summary":"","message":"m"})",
       card("vexa_plan_change", "")},
      {"items by summary and target", "vexa_plan_change",
       R"({"plan_id":"p1","items":[{"summary":"a"},{"target":"b"},{"k":1}]})",
       with(card("vexa_plan_change", fallback),
            [](auto& c) {
              // An item with neither `summary` nor `target` is shown as its own compact JSON.
              c.items = {"a", "b", R"({"k":1})"};
            })},
      {"first present key decides", "vexa_plan_change", R"({"plan_id":"p1","affected":"x","items":["a"]})",
       card("vexa_plan_change", fallback)},
      {"blocked with reason", "vexa_plan_change", R"({"plan_id":"p1","blocked":true,"reason":"占用"})",
       with(card("vexa_plan_change", fallback),
            [](auto& c) {
              c.blocked = true;
              c.blocked_reason = "占用";
            })},
      {"empty blocked_reason beats reason", "vexa_plan_change", R"({"plan_id":"p1","blocked_reason":"","reason":"r"})",
       card("vexa_plan_change", fallback)},
      {"blocked not a boolean", "vexa_plan_change", R"({"plan_id":"p1","blocked":"yes"})",
       card("vexa_plan_change", fallback)},
      {"delete_screen has no target", "vexa_plan_change",
       R"({"plan_id":"p1","action":"delete_screen","impact":{"screen_id":"s1"}})", card("delete_screen", fallback)},
      {"top-level screen id", "vexa_patch_screen", R"({"plan_id":"p1","action":"patch_screen","screen_id":"s2"})",
       with(card("patch_screen", fallback), [](auto& c) { c.target_screen_id = "s2"; })},
      {"impact screen id decides", "vexa_patch_screen",
       R"({"plan_id":"p1","action":"a","impact":{"screen_id":5},"screen_id":"s2"})", card("a", fallback)},
  };
  // Compares whole optionals, so an expected nullopt passes only when no card was made.
  for (const Case& c : cases) EXPECT_EQ(plan_card_from_result(c.tool, c.text), c.card) << c.name;
}

// A card needs the show_widget tool, a successful call and a JSON result whose id is not blank. Id
// and title are trimmed, so " w1 " gives "w1"; a missing or blank title gets the default one and
// does not prevent the card.
TEST(WidgetCardTest, OnlyForADrawingThatWasStored) {
  struct Case {
    const char* name;
    std::string tool;
    bool ok;
    std::string text;
    std::optional<store::WidgetCardRecord> card;
  };
  const std::vector<Case> cases = {
      {"stored", "show_widget", true, R"({"widget_id":" w1 ","title":" 班次对比 "})", {{"w1", "班次对比"}}},
      {"default title", "show_widget", true, R"({"widget_id":"w1"})", {{"w1", "助手画图"}}},
      {"blank title", "show_widget", true, R"({"widget_id":"w1","title":"  "})", {{"w1", "助手画图"}}},
      {"failed call", "show_widget", false, R"({"widget_id":"w1"})", std::nullopt},
      {"other tool", "widget_guidelines", true, R"({"widget_id":"w1"})", std::nullopt},
      {"blank id", "show_widget", true, R"({"widget_id":" "})", std::nullopt},
      {"not JSON", "show_widget", true, "w1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(widget_card(c.tool, c.ok, c.text), c.card) << c.name;
}

}  // namespace
}  // namespace vexa::agent::harness
