/*
 * Reads and writes tagged variants through text, bytes, buffered content and parsed values, and
 * checks that the outcomes agree except where the input form itself makes a difference. Step
 * fragments are wrapped into a Plan document by plan_of, and outcome turns a read into one
 * comparable string. Errors from text and bytes end in a line and column; the buffered forms carry
 * none. Later tests declare Cue, a variant that may also arrive as an array, and check the faults
 * a bad declaration reports.
 */
#include "vexa-core/src/json_tagged.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/json_demo_records.hpp"

namespace vexa::core::json::demo {
namespace {

// The column numbers in the expected errors count this prefix. It is 24 characters long, so a step
// starts at column 25: in `{"action": "jump"}` the closing quote of the word is character 17,
// hence column 41. Changing the wrapper text shifts those columns.
std::string plan_of(std::string_view step) { return R"({"name": "p", "steps": [)" + std::string(step) + "]}"; }

template <typename Read>
std::string outcome(const Read& read) {
  // error() is reached only after a failed read, so an unexpected success compares as "ok" with
  // the expected message and fails the test.
  auto r = read();
  return r ? "ok" : r.error().text_with_path();
}

TEST(JsonTaggedTest, TagSelectsTheAlternative) {
  // The second step gives `ms` before its tag, so the reader must not depend on the tag coming
  // first. The last step leaves `ms` out and must get the default 0.
  auto p = read_text<Plan>(plan_of(R"({"action": "move", "to": "P1", "x": 1}, {"ms": 5, "action": "wait"}, )"
                                   R"({"action": "say", "text": "开始"}, {"action": "wait"})"));
  ASSERT_TRUE(p) << p.error().text_with_path();
  ASSERT_EQ(p->steps.size(), 4u);
  const MoveTo& move = std::get<MoveTo>(p->steps[0]);
  EXPECT_EQ(move.to, "P1");
  // The tag is the variant's, never the alternative's extra.
  EXPECT_EQ(to_compact(Value(move.extra)), R"({"x":1})");
  EXPECT_EQ(std::get<Wait>(p->steps[1]).ms, 5u);
  EXPECT_EQ(std::get<Say>(p->steps[2]).text, "开始");
  EXPECT_EQ(std::get<Wait>(p->steps[3]).ms, 0u);
}

TEST(JsonTaggedTest, WritersPutTheTagFirst) {
  Plan p{"p", {MoveTo{"P1", 0.5, {}}, Wait{5}, Say{"s"}}};
  const std::string text = to_compact(p);
  EXPECT_EQ(text, R"({"name":"p","steps":[{"action":"move","to":"P1","speed":0.5},{"action":"wait","ms":5},)"
                  R"({"action":"say","text":"s"}]})");
  auto back = read_text<Plan>(text);
  ASSERT_TRUE(back);
  // Comparing the rewritten text covers the alternatives, their order and the written members in
  // one step.
  EXPECT_EQ(to_compact(*back), text);
  auto from_value = read_value<Plan>(to_value(p));
  ASSERT_TRUE(from_value) << from_value.error().text_with_path();
  EXPECT_EQ(to_compact(*from_value), text);
}

// For a well-formed document `tree` is `text` without the position. For a malformed one it holds a
// marker, since no tree exists to read from.
struct ErrorCase {
  std::string_view step;
  std::string_view text;  // JSON text, with path
  std::string_view tree;  // buffered content and parsed value, with path
};

// The column is where reading stopped, counted with the 24 characters of plan_of. A wrong scalar
// tag is reported at its last character (24 + 12 = 36 for `5`), an array as tag just before its
// bracket (35), and a missing member at the closing brace.
const ErrorCase kErrorCases[] = {
    {R"({"action": "jump"})",
     "steps[0].action: unknown variant `jump`, expected one of `move`, `wait`, `say` at line 1 column 41",
     "steps[0].action: unknown variant `jump`, expected one of `move`, `wait`, `say`"},
    {R"({"to": "P1"})", "steps[0]: missing field `action` at line 1 column 36", "steps[0]: missing field `action`"},
    {R"({"action": 5})", "steps[0].action: invalid type: integer `5`, expected variant identifier at line 1 column 36",
     "steps[0].action: invalid type: integer `5`, expected variant identifier"},
    {R"({"action": ["move"]})",
     "steps[0].action: invalid type: sequence, expected variant identifier at line 1 column 35",
     "steps[0].action: invalid type: sequence, expected variant identifier"},
    {R"("move")", "steps[0]: invalid type: string \"move\", expected internally tagged enum Step at line 1 column 30",
     "steps[0]: invalid type: string \"move\", expected internally tagged enum Step"},
    {R"({"action": "move"})", "steps[0]: missing field `to` at line 1 column 42", "steps[0]: missing field `to`"},
    {R"({"action": "wait", "ms": -1})", "steps[0].ms: invalid value: integer `-1`, expected u32 at line 1 column 51",
     "steps[0].ms: invalid value: integer `-1`, expected u32"},
    // The first pass stops at the tag; later faults are the record's.
    {R"({"action": "say", "text": "a", "x": [1,]})", "steps[0].x: expected value at line 1 column 64",
     "bad test document"},
};

TEST(JsonTaggedTest, ErrorsNameTheTagOrTheMember) {
  for (const ErrorCase& c : kErrorCases) {
    const std::string doc = plan_of(c.step);
    SCOPED_TRACE(doc);
    EXPECT_EQ(outcome([&] { return read_text<Plan>(doc); }), c.text);
    EXPECT_EQ(outcome([&] { return read_bytes<Plan>(doc); }), c.text);
    auto content = parse_content(doc);
    auto value = parse_value(doc);
    // A document that either parser refuses must be a row with the marker. The `continue` also
    // keeps the empty results from being dereferenced below.
    if (!content || !value) {
      EXPECT_EQ(c.tree, "bad test document");
      continue;
    }
    EXPECT_EQ(outcome([&] { return read_content<Plan>(*content); }), c.tree);
    EXPECT_EQ(outcome([&] { return read_value<Plan>(*value); }), c.tree);
  }
}

TEST(JsonTaggedTest, RepeatedTag) {
  // Column 60 is 24 + 36, the closing quote of the second `action` key: the repeat is refused at
  // the key, before its word is read.
  const std::string doc = plan_of(R"({"action": "wait", "ms": 1, "action": "say"})");
  EXPECT_EQ(outcome([&] { return read_text<Plan>(doc); }), "steps[0]: duplicate field `action` at line 1 column 60");
  EXPECT_EQ(outcome([&] { return read_content<Plan>(*parse_content(doc)); }), "steps[0]: duplicate field `action`");
  // A parsed value keeps the last of a repeated key.
  EXPECT_EQ(outcome([&] { return read_value<Plan>(*parse_value(doc)); }), "steps[0]: missing field `text`");
}

}  // namespace

// A positional variant: Say and Wait also as ["say", text] and ["wait", ms].
// Declared beside the alternatives, where lookup finds it.
using Cue = std::variant<Say, Wait>;

// This has to stand outside the unnamed namespace. Argument-dependent lookup reaches this
// namespace through Say and Wait, but ignores the using-directive that makes unnamed members
// visible. The words pair with the alternatives of Cue by position, so both lists must keep the
// same order.
const TaggedOf<Cue>& json_tagged(std::type_identity<Cue>) {
  // Static because the function returns a reference, which has to stay valid after the call.
  static const auto t = TaggedOf<Cue>("Cue", "action", {"say", "wait"}).positional();
  return t;
}

namespace {

TEST(JsonTaggedTest, PositionalVariantReadsArrays) {
  struct Case {
    std::string_view doc;
    std::string_view outcome;  // the compact text read, or the error with path
  };
  // Lengths leave out the leading word, so `["wait", 1, 2, 3]` has length 3, while paths count it:
  // the word is `[0]` and the first member `[1]`. A member with a default may be left out, as
  // `["wait"]` gives `ms` 0.
  const Case cases[] = {
      {R"(["say", "hi"])", R"({"action":"say","text":"hi"})"},
      {R"(["wait"])", R"({"action":"wait","ms":0})"},
      {R"(["wait", 7])", R"({"action":"wait","ms":7})"},
      {R"({"text": "x", "action": "say"})", R"({"action":"say","text":"x"})"},
      // A required member missing: the count of members given.
      {R"(["say"])", "invalid length 0, expected struct variant Cue::Say with 1 element"},
      // Surplus elements: all of them after the word are counted.
      {R"(["say", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["wait", 1, 2, 3])", "invalid length 3, expected 1 element in sequence"},
      {R"([])", "missing field `action`"},
      {R"([5, "a"])", "[0]: invalid type: integer `5`, expected variant identifier"},
      {R"(["Say", "a"])", "[0]: unknown variant `Say`, expected `say` or `wait`"},
      {R"(["wait", -1])", "[1]: invalid value: integer `-1`, expected u32"},
      {R"(null)", "invalid type: null, expected internally tagged enum Cue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const auto as_text = [](const ReadResult<Cue>& r) { return r ? to_compact(*r) : r.error().text_with_path(); };
    EXPECT_EQ(as_text(read_value<Cue>(*parse_value(c.doc))), c.outcome);
    EXPECT_EQ(as_text(read_content<Cue>(*parse_content(c.doc))), c.outcome);
    auto text = read_text<Cue>(c.doc);
    // Errors from text would also carry a position, which these rows do not have, so just success
    // or failure is compared. A row expects success exactly when its outcome starts with a brace,
    // as the compact form of a record does.
    EXPECT_EQ(text.has_value(), c.outcome.starts_with('{'));
    if (text) {
      EXPECT_EQ(to_compact(*text), c.outcome);
    }
  }
}

// Plan's steps are of a variant that does not accept the array form, so the same array that Cue
// reads is a type error here.
TEST(JsonTaggedTest, ArraysStayWrongWithoutPositional) {
  EXPECT_EQ(outcome([] { return read_value<Plan>(*parse_value(plan_of(R"(["wait", 1])"))); }),
            "steps[0]: invalid type: sequence, expected internally tagged enum Step");
}

// Pair lists Wait first, unlike Cue, so the words are given as wait, say. A faulty declaration is
// built without trouble and describes itself through faults(), which is what lets the test inspect
// it.
TEST(JsonTaggedTest, DeclarationFaults) {
  using Pair = std::variant<Wait, Say>;
  struct FaultCase {
    std::string_view what;
    std::function<std::vector<std::string>()> faults;
    std::vector<std::string> expected;
  };
  const FaultCase cases[] = {
      {"sound",
       [] {
         return TaggedOf<Pair>("Pair", "kind", {"wait", "say"}).faults();
       },
       {}},
      {"a word twice",
       [] {
         return TaggedOf<Pair>("Pair", "kind", {"wait", "wait"}).faults();
       },
       {"tagged enum Pair gives the word `wait` twice"}},
      {"an empty word",
       [] {
         return TaggedOf<Pair>("Pair", "kind", {"", "say"}).faults();
       },
       {"tagged enum Pair has an empty word for alternative 0"}},
      {"an empty tag key",
       [] {
         return TaggedOf<Pair>("Pair", "", {"wait", "say"}).faults();
       },
       {"tagged enum Pair has an empty tag key"}},
      {"the tag is a member",
       [] {
         return TaggedOf<Pair>("Pair", "text", {"wait", "say"}).faults();
       },
       {"tagged enum Pair tags with `text`, a member of Say"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so one mistake must yield one message and no follow-up faults.
    EXPECT_EQ(c.faults(), c.expected);
  }
}

}  // namespace
}  // namespace vexa::core::json::demo
