// The unit reader in every form.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/tests/read_forms.hpp"

namespace vexa::design {
namespace {

using core::json::Object;
using core::json::Value;
using model::Unit;
using testing::expect_forms;
using testing::expect_reads;
using testing::FormCase;
using testing::kReads;
using testing::kTextOnly;

// The expected result for a text that gives an id and a name and nothing else. with() writes the
// same two values into its text, so the two functions have to change together or the comparisons
// further down stop matching.
Unit unit() {
  Unit u;
  u.id = "u1";
  u.name = "Pump";
  return u;
}

// A unit with `member` added after its id and name.
std::string with(std::string_view member) {
  // `member` follows a comma, so it must hold at least one complete key and value and may not end
  // in a comma itself. Several members can go in as one string.
  return std::string(R"({"id": "u1", "name": "Pump", )") + std::string(member) + "}";
}

// A type fault ends the read before absent fields are looked for: `{"code": 5}` has neither id nor
// name, yet the message is about the 5. When both are absent, `id` is the one named. Null is
// refused for status, kind, status_map and points, although other fields take it as absent.
TEST(UnitReader, FaultsInEveryForm) {
  // The caret marks the place of the fault in the text and is not JSON. The first message belongs
  // to the text, the next two to the content and value forms where they differ. Duplicate keys
  // still read in the value form, since an object there holds one entry per key. That form also
  // meets keys in another order: with `{"zone": 5, "code": 6}` the text stops at 5, but the value
  // form takes `code` first and names 6.
  const FormCase cases[] = {
      {R"({}^)", "missing field `id`"},
      {R"({"id": "u1"}^)", "missing field `name`"},
      {R"({"name": "Pump"}^)", "missing field `id`"},
      {R"({"ID": "u1", "name": "Pump"}^)", "missing field `id`"},
      {R"({"code": 5^})", "invalid type: integer `5`, expected a string"},
      {R"(^["u1", "Pump"])", "invalid type: sequence, expected struct Unit"},
      {R"({"id": "u1", "name": "Pump", "status": null^})", "invalid type: null, expected a string"},
      {R"({"id": "u1", "name": "Pump", "kind": null^})", "invalid type: null, expected a string"},
      {R"({"id": "u1", "name": "Pump", "order": -2147483649^})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": 2147483648^})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": 1.0^})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": -0^})", "invalid type: floating point `-0.0`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": 1e2^})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": true^})", "invalid type: boolean `true`, expected i32"},
      {R"({"id": "u1", "name": "Pump", "order": "3"^})", "invalid type: string \"3\", expected i32"},
      {R"({"id": "u1", "name": "Pump", "voltage_kv": true^})", "invalid type: boolean `true`, expected f64"},
      {R"({"id": "u1", "name": "Pump", "voltage_kv": "10"^})", "invalid type: string \"10\", expected f64"},
      {R"({"id": "u1", "name": "Pump", "status_map": {"1": 1^}})", "invalid type: integer `1`, expected a string"},
      {R"({"id": "u1", "name": "Pump", "status_map": null^})", "invalid type: null, expected a map"},
      {R"({"id": "u1", "name": "Pump", "status_map": ^["run"]})", "invalid type: sequence, expected a map"},
      {R"({"id": "u1", "name": "Pump", "points": null^})", "invalid type: null, expected a sequence"},
      {R"({"id": "u1", "name": "Pump", "points": [{"id": "p"}^]})", "missing field `label`"},
      {R"({"id": "u1", "name": "Pump", "anchor": null, "anchor"^: [1, 2]})", "duplicate field `anchor`", std::nullopt,
       kReads},
      {R"({"id": "u1", "name": "Pump", "id"^: "u1"})", "duplicate field `id`", std::nullopt, kReads},
      // Text and content meet `code` first; the value form meets `anchor`.
      {R"({"id": "u1", "name": "Pump", "code": 5^, "anchor": true})", "invalid type: integer `5`, expected a string",
       std::nullopt, "invalid type: boolean `true`, expected an array of length 2"},
      {R"({"zone": 5^, "code": 6})", "invalid type: integer `5`, expected a string", std::nullopt,
       "invalid type: integer `6`, expected a string"},
      {R"({"order": 1.5^})", "invalid type: floating point `1.5`, expected i32"},
  };
  for (const FormCase& c : cases) expect_forms<Unit>(c);
}

// The faulty units here have no id or name, so the pair's own fault must come out ahead of the
// missing fields. A short list is measured once it closes, so `[1]` gives length 1. For a long one
// the text stops at the third element, while the other forms count the whole list: `[1, 2, -4.5,
// 6]` is reported as length 4.
TEST(UnitReader, AnchorAndCalloutPairs) {
  const FormCase cases[] = {
      {R"({"anchor": []^})", "invalid length 0, expected an array of length 2"},
      {R"({"anchor": [1]^})", "invalid length 1, expected an array of length 2"},
      {R"({"anchor": ["x"^]})", "invalid type: string \"x\", expected f64"},
      {R"({"anchor": [1, null^]})", "invalid type: null, expected f64"},
      {R"({"callout": [1, true^, 3]})", "invalid type: boolean `true`, expected f64"},
      {R"({"anchor": ^{"x": 1, "y": 2}})", "invalid type: map, expected an array of length 2"},
      {R"({"anchor": "1,2"^})", "invalid type: string \"1,2\", expected an array of length 2"},
      // An over-long pair: "trailing characters" just after the first
      // character of the third element in text.
      {R"({"anchor": [1, 2, 3^]})", "trailing characters", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {R"({"callout": [1, 2, -^4.5, 6]})", "trailing characters", "invalid length 4, expected 2 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"({"anchor": [1, 2,]^})", "trailing comma", kTextOnly, kTextOnly},
  };
  for (const FormCase& c : cases) expect_forms<Unit>(c);

  Unit u = unit();
  u.anchor = model::XyPair{120.0, 80.5};
  u.callout = model::XyPair{1.5, -2.0};
  // Whole numbers are accepted as f64: 120 and -2 compare equal to 120.0 and -2.0.
  expect_reads(with(R"("anchor": [120, 80.5], "callout": [1.5, -2])"), u);
  // A null pair reads like an absent key, unlike an empty list, which is a fault.
  expect_reads(with(R"("anchor": null, "callout": null)"), unit());
}

TEST(UnitReader, DefaultsAndKeptValues) {
  expect_reads(R"({"id": "u1", "name": "Pump"})", unit());
  // An empty string is a value of its own and is kept; it is not turned into an absent field.
  Unit empty_words = unit();
  empty_words.kind = "";
  empty_words.status = "";
  empty_words.code = "";
  expect_reads(with(R"("kind": "", "status": "", "code": "")"), empty_words);
  // Null here equals leaving the key out. kind and status are not in this list because null is a
  // fault for them.
  expect_reads(with(R"("code": null, "role": null, "zone": null, "lane": null, "order": null, "status_tag": null,)"
                    R"( "phase": null, "verdict": null, "image": null, "target_screen_id": null, "voltage_kv": null)"),
               unit());

  // Both ends of the i32 range must read; one step beyond either end is refused in
  // FaultsInEveryForm.
  Unit numbers = unit();
  numbers.order = std::numeric_limits<std::int32_t>::max();
  numbers.voltage_kv = 10.0;
  expect_reads(with(R"("order": 2147483647, "voltage_kv": 10)"), numbers);
  numbers.order = std::numeric_limits<std::int32_t>::min();
  numbers.voltage_kv = -0.4;
  expect_reads(with(R"("order": -2147483648, "voltage_kv": -0.4)"), numbers);

  Unit mapped = unit();
  mapped.status_map = {{"0", "stop"}, {"1", "run"}};
  expect_reads(with(R"("status_map": {"1": "run", "0": "stop"})"), mapped);
  // A key repeated inside status_map replaces the earlier entry, so "1" ends as "fault". The
  // unit's own keys are stricter: repeating `id` or `anchor` in the text is a fault.
  mapped.status_map = {{"1", "fault"}};
  expect_reads(with(R"("status_map": {"1": "run", "1": "fault"})"), mapped);

  Unit kept = unit();
  Object nested;
  nested.insert_or_assign("list", Value(core::json::Array{Value(1), Value(2.5), Value(nullptr)}));
  // Field names match by exact case, so `ID` is kept as an undeclared key. `extra` is an ordinary
  // key too and lands inside the extra object under that name, and a null is kept as a value, not
  // dropped.
  kept.extra.insert_or_assign("ID", Value("x"));
  kept.extra.insert_or_assign("extra", Value(true));
  kept.extra.insert_or_assign("layout", Value(nested));
  kept.extra.insert_or_assign("note", Value(nullptr));
  expect_reads(with(R"("note": null, "layout": {"list": [1, 2.5, null]}, "extra": true, "ID": "x")"), kept);
}

TEST(UnitReader, NestingLimitCoversKeptValuesOnly) {
  // The unit's own object is the first level: 126 arrays under an
  // undeclared key make 127 levels, one more is the 128th.
  const auto deep = [](int arrays) {
    // Brackets open and close in equal number, so the text is well formed and only its depth can
    // make it fail: deep(2) ends in `"deep": [[]]}`.
    return R"({"id": "u1", "name": "Pump", "deep": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(read_screen_text<Unit>(deep(126), core::json::Form::kText).has_value());
  const auto r = read_screen_text<Unit>(deep(127), core::json::Form::kBytes);
  // Has to stop the test here, because error() may only be read from a result that holds no value.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace vexa::design
