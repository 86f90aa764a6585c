// The panels reader and its five item records in every form.

#include <string>

#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/tests/read_forms.hpp"

namespace vexa::design {
namespace {

using core::json::Form;
using core::json::Object;
using core::json::Value;
using model::BatchStep;
using model::CcpCheck;
using model::KpiItem;
using model::Panels;
using model::TableConfig;
using model::TrendConfig;
using testing::expect_forms;
using testing::expect_reads;
using testing::FormCase;
using testing::kReads;
using testing::kTextOnly;

TEST(PanelsReader, FaultsInEveryForm) {
  // A third string replaces the message for buffered content and a fourth for the parsed value;
  // nullopt keeps the common message. The trailing comma is a syntax error, so no tree exists to
  // test. With a repeated key the value form sees only the last one: `"kpis": [], "kpis": 5` is a
  // duplicate elsewhere but a wrong type there.
  const FormCase cases[] = {
      {R"(^[])", "invalid type: sequence, expected struct Panels"},
      {R"(null^)", "invalid type: null, expected struct Panels"},
      {R"({"kpis": null^})", "invalid type: null, expected a sequence"},
      {R"({"kpis": [null^]})", "invalid type: null, expected struct KpiItem"},
      {R"({"kpis": ["Flow"^]})", "invalid type: string \"Flow\", expected struct KpiItem"},
      {R"({"kpis": [{"label": 5^}]})", "invalid type: integer `5`, expected a string"},
      {R"({"batch_steps": [{"name": "Mix", "duration": 90^}]})", "invalid type: integer `90`, expected a string"},
      {R"({"batch_steps": [{"status": null^}]})", "invalid type: null, expected a string"},
      {R"({"batch_steps": [7^]})", "invalid type: integer `7`, expected struct BatchStep"},
      {R"({"ccp_checks": [{"ok": null^}]})", "invalid type: null, expected a boolean"},
      {R"({"ccp_checks": [{"ok": "true"^}]})", "invalid type: string \"true\", expected a boolean"},
      {R"({"ccp_checks": [{"ok": 1^}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"ccp_checks": [true^]})", "invalid type: boolean `true`, expected struct CcpCheck"},
      {R"({"table": {"rows": [["a", 1^]]}})", "invalid type: integer `1`, expected a string"},
      {R"({"table": {"rows": ["a"^]}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"table": {"columns": [null^]}})", "invalid type: null, expected a string"},
      {R"({"table": 3^})", "invalid type: integer `3`, expected struct TableConfig"},
      {R"({"trend": "T"^})", "invalid type: string \"T\", expected struct TrendConfig"},
      {R"({"trend": {"series": [1^]}})", "invalid type: integer `1`, expected a string"},
      {R"({"default_selected_unit": 1^})", "invalid type: integer `1`, expected a string"},
      // Over-long array forms.
      {R"({"trend": ["T", ["s1"], "^x"]})", "trailing characters", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {R"({"kpis": [["a", null, 1, "u", t^rue]]})", "trailing characters",
       "invalid length 5, expected 4 elements in sequence", "invalid length 5, expected fewer elements in array"},
      {R"({"table": ["T", [], [], {^}]})", "trailing characters", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"({"batch_steps": [["a", "b", "c", [^]]]})", "trailing characters",
       "invalid length 4, expected 3 elements in sequence", "invalid length 4, expected fewer elements in array"},
      {R"({"ccp_checks": [["a", "b", "c", null, true, 6^]]})", "trailing characters",
       "invalid length 6, expected 5 elements in sequence", "invalid length 6, expected fewer elements in array"},
      {R"({"trend": ["T",]^})", "trailing comma", kTextOnly, kTextOnly},
      // An error inside an element comes before the length.
      {R"({"kpis": [[1^, null, 1, "u", "x"]]})", "invalid type: integer `1`, expected a string"},
      // Repeated keys.
      {R"({"trend": null, "trend"^: {}})", "duplicate field `trend`", std::nullopt, kReads},
      {R"({"kpis": [], "kpis"^: 5})", "duplicate field `kpis`", std::nullopt,
       "invalid type: integer `5`, expected a sequence"},
      {R"({"kpis": [{"label": "a", "label"^: "b"}]})", "duplicate field `label`", std::nullopt, kReads},
      // Text and content report `kpis`, the value form `batch_steps`.
      {R"({"kpis": 1^, "batch_steps": 2})", "invalid type: integer `1`, expected a sequence", std::nullopt,
       "invalid type: integer `2`, expected a sequence"},
      {R"({"trend": 5^, "kpis": 5})", "invalid type: integer `5`, expected struct TrendConfig", std::nullopt,
       "invalid type: integer `5`, expected a sequence"},
  };
  // The value form reads keys in sorted order, so with two faulty panels it can report another one
  // than the text does: batch_steps comes before kpis, and kpis before trend.
  for (const FormCase& c : cases) expect_forms<Panels>(c);
}

TEST(PanelsReader, DefaultsAndArrayForms) {
  expect_reads("{}", Panels{});
  // For these three keys null means the same as absent; the list panels refuse null, as the `kpis`
  // fault case shows.
  expect_reads(R"({"trend": null, "table": null, "default_selected_unit": null})", Panels{});

  Panels trend;
  // An empty object or array still makes a TrendConfig, with default fields, which is not equal to
  // having no trend at all.
  trend.trend = TrendConfig{};
  expect_reads(R"({"trend": {}})", trend);
  expect_reads(R"({"trend": []})", trend);
  trend.trend = TrendConfig{"T", {"s1", "s2"}};
  expect_reads(R"({"trend": ["T", ["s1", "s2"]]})", trend);
  expect_reads(R"({"trend": {"series": ["s1", "s2"], "title": "T", "color": "red"}})", trend);

  Panels table;
  // Rows need not match the number of columns: rows of one, three and zero cells are kept under
  // two columns.
  table.table = TableConfig{"", {"a", "b"}, {{"1"}, {"1", "2", "3"}, {}}};
  expect_reads(R"({"table": {"columns": ["a", "b"], "rows": [["1"], ["1", "2", "3"], []]}})", table);

  Panels kpis;
  // An item given as an array is filled by position and may stop early, leaving defaults for the
  // rest. A null value reads as no value, not as a stored JSON null.
  kpis.kpis = {KpiItem{"Flow", std::nullopt, std::nullopt, ""}, KpiItem{"Level", std::nullopt, std::nullopt, ""}};
  expect_reads(R"({"kpis": [["Flow"], {"label": "Level", "value": null, "color": "red"}]})", kpis);

  Object range;
  // The members go in as max, min while the input has min, max, so equality must not depend on
  // insertion order.
  range.insert_or_assign("max", Value(5));
  range.insert_or_assign("min", Value(0));
  // The value field takes any JSON as it stands. The case "big" is the largest unsigned 64-bit
  // integer, which would not fit a signed one and would lose digits as a double.
  kpis.kpis = {KpiItem{"a", "r", Value(range), "m3"},
               KpiItem{"b", std::nullopt, Value(7), ""},
               KpiItem{"c", std::nullopt, Value(7.5), ""},
               KpiItem{"d", std::nullopt, Value(-3), ""},
               KpiItem{"big", std::nullopt, Value(18446744073709551615ULL), ""},
               KpiItem{"e", std::nullopt, Value(core::json::Array{Value(1), Value(2)}), ""}};
  expect_reads(R"({"kpis": [["a", "r", {"min": 0, "max": 5}, "m3"], {"label": "b", "value": 7},)"
               R"( {"label": "c", "value": 7.5}, ["d", null, -3], ["big", null, 18446744073709551615],)"
               R"( ["e", null, [1, 2]]]})",
               kpis);

  Panels steps;
  // A step without a status gets "pending", both from an empty object and from a short array; the
  // undeclared x is dropped.
  steps.batch_steps = {BatchStep{"", "pending", std::nullopt}, BatchStep{"Mix", "pending", std::nullopt},
                       BatchStep{"Heat", "run", "90s"}};
  expect_reads(R"({"batch_steps": [{}, ["Mix"], {"duration": "90s", "name": "Heat", "status": "run", "x": 1}]})",
               steps);

  Panels checks;
  // A missing last flag reads as true, so only an explicit false clears it. The undeclared "Ref"
  // is dropped and leaves the fourth field empty.
  checks.ccp_checks = {CcpCheck{"CCP1", "", "", std::nullopt, true}, CcpCheck{"C", "L", "lim", std::nullopt, false},
                       CcpCheck{"D", "", "", std::nullopt, true}};
  expect_reads(R"({"ccp_checks": [{"code": "CCP1", "Ref": "x"}, ["C", "L", "lim", null, false], ["D", "", "", null]]})",
               checks);
}

TEST(PanelsReader, UndeclaredPanelsKeysKeptItemKeysDropped) {
  Panels p;
  Object control;
  control.insert_or_assign("id", Value("c1"));
  p.extra.insert_or_assign("controls", Value(core::json::Array{Value(control)}));
  // The input holds `note` twice, 1 and then null. Undeclared keys may repeat: the last value
  // wins, and its null is stored as an entry and not taken as absence.
  p.extra.insert_or_assign("note", Value(nullptr));
  p.extra.insert_or_assign("Zoom", Value(2));
  // The item's undeclared `deep` leaves no trace, since only the panels object has a place for
  // extra keys.
  p.kpis = {KpiItem{"a", std::nullopt, std::nullopt, ""}};
  expect_reads(R"({"note": 1, "controls": [{"id": "c1"}], "kpis": [{"label": "a", "deep": [[[{"x": [1]}]]]}],)"
               R"( "Zoom": 2, "note": null})",
               p);
}

TEST(PanelsReader, SkippedItemValuesNeedOnlyBeWellFormed) {
  // Bytes that are not UTF-8 and nesting past the limit are read over under
  // an undeclared key of an item; under an undeclared key of the panels they
  // fail.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // The item reader skips the value of `x` without building it, so neither the 130 levels nor the
  // 0xff byte matters, even in the bytes form.
  const std::string in_item = R"({"kpis": [{"label": "a", "x": )" + deep + ", \"y\": \"\xff\"}]}";
  EXPECT_TRUE(read_screen_text<Panels>(in_item, Form::kBytes).has_value());
  const std::string in_panels = R"({"x": )" + deep + "}";
  const auto r = read_screen_text<Panels>(in_panels, Form::kText);
  ASSERT_FALSE(r.has_value());
  // Six bytes of `{"x": ` and 127 brackets make column 133. With the enclosing object that is the
  // 128th open level, where reading stops.
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 133");
  // Here the string is kept as an extra, so it must be decoded, and the bytes form checks its
  // UTF-8.
  const auto utf8 = read_screen_text<Panels>("{\"note\": \"\xff\"}", Form::kBytes);
  ASSERT_FALSE(utf8.has_value());
  EXPECT_EQ(utf8.error().message, "invalid unicode code point");
  // The text form takes its input as UTF-8 already and does not check it, so the same bytes read.
  // A caller of this form must ensure the encoding beforehand.
  EXPECT_TRUE(read_screen_text<Panels>("{\"note\": \"\xff\"}", Form::kText).has_value());
}

}  // namespace
}  // namespace vexa::design
