/*
 * Checks the JSON forms of a screen and its records, in both directions. Writing directly gives
 * members in declared order with extra keys last, while going through a json::Value gives keys in
 * byte order with extra keys sorted in among the named ones. Reading tests start from a parsed
 * value and check required members, defaults, null handling and refusals. Tests use either the
 * full sample document, compared with golden files, or a minimal one whose output can be spelled
 * out in place.
 */
#include "vexa-model/src/screen.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vexa-model/tests/screen_sample.hpp"

namespace vexa::model {
namespace {

using json::Value;
using testing::object_of;
using testing::sample_screen;

// Reads in binary mode so that line ends are compared exactly as stored. A file that is missing or
// empty fails here under its own name, rather than as a puzzling text difference in the caller.
std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / "screen" / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Sets the three members that have no default when a screen is read; the rest stay at their
// defaults.
Screen minimal_screen() {
  Screen s;
  s.id = "s1";
  s.title = "T";
  s.archetype = "process";
  return s;
}

TEST(ScreenWriters, FullDocumentMatchesTheGoldensInAllThreeForms) {
  const Screen s = sample_screen();
  EXPECT_EQ(screen_file_text(s), golden("screen.json"));
  EXPECT_EQ(json::to_compact(s), golden("screen.compact.json"));
  // Writing through a Value sorts the keys, so this form needs a golden file of its own although
  // it is compact as well.
  EXPECT_EQ(json::to_compact(screen_to_value(s)), golden("screen.value.json"));
}

TEST(ScreenWriters, ScreenFileStartsWithTheSchemaLineAndEndsWithOneLineFeed) {
  const std::string text = screen_file_text(minimal_screen());
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"orvanta/screen-v1\",\n"));
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  // The file text is the pretty form plus one line feed, which serialize_screen_pretty() itself
  // does not add.
  EXPECT_EQ(serialize_screen_pretty(minimal_screen()) + "\n", text);
}

TEST(ScreenWriters, SmallestDocumentWritesEveryAlwaysMemberAndNoOptionalOne) {
  // Empty texts, empty lists and the panels object with its kpis are still written. Optional
  // members such as hero and parent_screen_id leave no key behind, not even a null.
  EXPECT_EQ(json::to_compact(minimal_screen()),
            R"({"schema":"orvanta/screen-v1","id":"s1","title":"T","subtitle":"","archetype":"process",)"
            R"("canvas":{"width":1920,"height":1080,"theme":"dark"},"scope":"","assumptions":[],"questions":[],)"
            R"("zones":[],"units":[],"groups":[],"links":[],"panels":{"kpis":[]}})");
}

TEST(ScreenWriters, UnknownTopLevelKeysFollowTheNamedMembersInByteOrder) {
  Screen s = minimal_screen();
  // Uppercase letters come before lowercase ones in byte order, so "Alpha" goes before "zeta"
  // although it was given second.
  s.extra = object_of({{"zeta", Value(1)}, {"Alpha", Value(2)}});
  EXPECT_TRUE(json::to_compact(s).ends_with(R"("panels":{"kpis":[]},"Alpha":2,"zeta":1})"));
  // A named optional member takes its place after panels but still ahead of the extra keys,
  // however those sort.
  s.parent_screen_id = "p";
  EXPECT_TRUE(json::to_compact(s).ends_with(R"("parent_screen_id":"p","Alpha":2,"zeta":1})"));
}

TEST(ScreenWriters, ValueFormHoldsKeysInByteOrderAtEveryLevel) {
  const Value v = screen_to_value(minimal_screen());
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"archetype", "assumptions", "canvas", "groups", "id", "links", "panels",
                                            "questions", "schema", "scope", "subtitle", "title", "units", "zones"}));
  // Nested records are sorted as well: the direct form of the canvas runs width, height, theme.
  EXPECT_EQ(json::to_compact(*v.find("canvas")), R"({"height":1080,"theme":"dark","width":1920})");
}

TEST(ScreenWriters, ValueFormReadsBackToTheSameDocument) {
  Screen s = sample_screen();
  // Non-finite numbers and the null value are written as null and read back
  // as absent, so they are left out here.
  s.units[0].points.erase(s.units[0].points.begin() + 4, s.units[0].points.begin() + 6);
  auto back = json::read_value<Screen>(screen_to_value(s));
  ASSERT_TRUE(back.has_value()) << back.error().text_with_path();
  // Compares whole documents, so a member lost or changed on the way through the value form fails
  // here.
  EXPECT_EQ(*back, s);
}

TEST(UnitWriters, OmissionsOrderAndNumberForms) {
  Unit u;
  u.id = "u";
  u.name = "n";
  // The unset optional members and the empty status map are left out, while points is written even
  // when empty.
  EXPECT_EQ(json::to_compact(u), R"({"id":"u","name":"n","kind":"generic","status":"run","points":[]})");

  u.order = -7;
  u.voltage_kv = 10;
  u.anchor = XyPair{10, 0.5};
  u.status_map = {{"1", "run"}, {"0", "stop"}, {"10", "fault"}};
  // The double 10 is written as 10.0 but the integer order as -7. The map, given as 1, 0, 10,
  // comes out sorted by text as 0, 1, 10. Members follow the declared order, not the order of the
  // assignments above.
  EXPECT_EQ(json::to_compact(u),
            R"({"id":"u","name":"n","kind":"generic","order":-7,"status":"run",)"
            R"("status_map":{"0":"stop","1":"run","10":"fault"},"voltage_kv":10.0,"anchor":[10.0,0.5],"points":[]})");

  // JSON has no infinity. The member is set, so its key stays and the value becomes null, unlike
  // an unset voltage, which drops the key.
  u.voltage_kv = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_compact(u).find(R"("voltage_kv":null)"), std::string::npos);
}

TEST(UnitWriters, ValueFormOrdersKnownAndUnknownKeysTogether) {
  Unit u;
  u.id = "u";
  u.name = "n";
  u.code = "c";
  u.lane = "l";
  u.extra = object_of({{"aa", Value(1)}, {"zz", Value(2)}});
  // Extra keys get no place of their own in this form: "aa" lands before "code" and "zz" after
  // "status".
  EXPECT_EQ(json::to_compact(json::to_value(u)),
            R"({"aa":1,"code":"c","id":"u","kind":"generic","lane":"l","name":"n","points":[],"status":"run","zz":2})");
}

TEST(FieldWriters, StatusMapAlsoWhenEmptyAndPointListUnderAGivenKey) {
  std::string out;
  json::TextWriter w(out);
  // The field writers emit a key with its value, so they need an open object around them. The text
  // is compared after end_object() has closed it.
  w.begin_object();
  // The field writer puts out an empty map as {}; leaving it out, as seen in the unit's compact
  // form, is not done here.
  write_status_map_field(w, {});
  // The caller chooses the key, so the same list form can stand under "data_points" or "points".
  write_point_list_field(w, "data_points", {});
  PointDef p;
  p.id = "p";
  p.label = "l";
  p.value = PointValue(3.0);
  write_point_list_field(w, "points", {p});
  w.end_object();
  EXPECT_EQ(out, R"({"status_map":{},"data_points":[],)"
                 R"("points":[{"id":"p","label":"l","value":3.0,"unit":"","kind":"analog","access":"read_only"}]})");
}

TEST(LinkAndGroupWriters, DefaultsAndOrder) {
  Link l;
  l.from = "p1";
  l.to = "t1";
  // A link needs its two ends; medium and kind fall back to "material" and "flow", and the empty
  // label and point list are still written.
  EXPECT_EQ(json::to_compact(l), R"({"from":"p1","to":"t1","medium":"material","kind":"flow","label":"","points":[]})");
  l.voltage_kv = 10;
  l.direction = "bidirectional";
  l.extra = object_of({{"color", "red"}});
  // The extra key "color" sorts to the front here, whereas a direct write puts extra keys after
  // the named members.
  EXPECT_EQ(json::to_compact(json::to_value(l)),
            R"({"color":"red","direction":"bidirectional","from":"p1","kind":"flow","label":"",)"
            R"("medium":"material","points":[],"to":"t1","voltage_kv":10.0})");

  Group g;
  g.id = "g";
  g.kind = "cell";
  // The empty member list is kept, but the unset note leaves no key.
  EXPECT_EQ(json::to_compact(g), R"({"id":"g","kind":"cell","members":[]})");
  Zone z;
  z.id = "z";
  z.name = "区";
  EXPECT_EQ(json::to_compact(z), R"({"id":"z","name":"区"})");
}

// One row of the table below: the panels to write and the exact compact text expected, with a name
// to show on failure.
struct PanelCase {
  const char* name;
  Panels panels;
  const char* compact;
};

TEST(PanelWriters, DefaultsAndOmissions) {
  // The kpis list is written even when empty, but empty batch_steps and ccp_checks are left out.
  // Trend and table depend on being set, not on having content: a set but empty trend still gives
  // a title and a series list. A kpi value keeps its number type, so Value(0) gives 0 and
  // Value(0.0) gives 0.0.
  const PanelCase cases[] = {
      {"empty panels", Panels{}, R"({"kpis":[]})"},
      {"kpi with an integer value", Panels{.kpis = {KpiItem{.value = Value(0)}}},
       R"({"kpis":[{"label":"","value":0,"unit":""}]})"},
      {"kpi with a float value", Panels{.kpis = {KpiItem{.value = Value(0.0)}}},
       R"({"kpis":[{"label":"","value":0.0,"unit":""}]})"},
      {"batch step with its name only", Panels{.batch_steps = {BatchStep{.name = "a"}}},
       R"({"kpis":[],"batch_steps":[{"name":"a","status":"pending"}]})"},
      {"ccp check with its code only", Panels{.ccp_checks = {CcpCheck{.code = "C"}}},
       R"({"kpis":[],"ccp_checks":[{"code":"C","label":"","limit":"","ok":true}]})"},
      {"empty trend and table", Panels{.trend = TrendConfig{}, .table = TableConfig{}},
       R"({"kpis":[],"trend":{"title":"","series":[]},"table":{"title":"","columns":[],"rows":[]}})"},
      {"unknown key after the known ones",
       Panels{.default_selected_unit = "u", .extra = object_of({{"controls", Value(1)}})},
       R"({"default_selected_unit":"u","kpis":[],"controls":1})"},
  };
  // The check does not stop the loop, so one run reports each failing row by name.
  for (const PanelCase& c : cases) EXPECT_EQ(json::to_compact(c.panels), c.compact) << c.name;
}

TEST(PanelWriters, ValueFormSortsPanelKeysAndExtraTogether) {
  Panels p{.default_selected_unit = "u",
           .kpis = {KpiItem{.label = "l", .ref = "r", .value = Value(1), .unit = "%"}},
           .trend = TrendConfig{},
           .table = TableConfig{},
           .batch_steps = {BatchStep{}},
           .ccp_checks = {CcpCheck{}},
           .extra = object_of({{"controls", Value(true)}})};
  // The extra key "controls" falls between "ccp_checks" and "default_selected_unit". The objects
  // inside the lists are sorted too, which moves a kpi's "value" behind its "unit".
  EXPECT_EQ(
      json::to_compact(json::to_value(p)),
      R"({"batch_steps":[{"name":"","status":"pending"}],"ccp_checks":[{"code":"","label":"","limit":"","ok":true}],)"
      R"("controls":true,"default_selected_unit":"u","kpis":[{"label":"l","ref":"r","unit":"%","value":1}],)"
      R"("table":{"columns":[],"rows":[],"title":""},"trend":{"series":[],"title":""}})");
}

TEST(HeroWriter, ImageAlwaysBgWhenPresentThenExtra) {
  HeroConfig h;
  // An empty image still gets its key, while an unset bg gets none.
  EXPECT_EQ(json::to_compact(h), R"({"image":""})");
  h.bg = "#111";
  h.extra = object_of({{"a", Value(1)}});
  EXPECT_EQ(json::to_compact(h), R"({"image":"","bg":"#111","a":1})");
}

// One canvas input with the canvas it must read as; an empty optional means that reading the whole
// screen must fail.
struct CanvasCase {
  const char* name;
  Value input;
  std::optional<Canvas> read;  // none: refused
};

// Read through the value form and written back: an array is the short form
// of the object, unknown canvas keys are dropped.
TEST(CanvasForms, ObjectAndPositionalArray) {
  using json::Array;
  // A short array takes defaults for the places it lacks: two numbers keep the theme "dark", and
  // an empty array gives 1920 by 1080. A fourth element is refused. Sizes must be integers in the
  // unsigned 32-bit range, so 1920.0 fails although it is whole, and 2^32 = 4294967296 fails as
  // one above the largest value. A null does not count as an absent canvas.
  const CanvasCase cases[] = {
      {"array of two", Value(Array{Value(1280), Value(720)}), Canvas{1280, 720, "dark"}},
      {"empty array", Value(Array{}), Canvas{}},
      {"array of three", Value(Array{Value(1), Value(2), Value("light")}), Canvas{1, 2, "light"}},
      {"array of four", Value(Array{Value(1), Value(2), Value("light"), Value(4)}), std::nullopt},
      {"object with theme and an unknown key", Value(object_of({{"theme", "light"}, {"dpi", Value(2)}})),
       Canvas{1920, 1080, "light"}},
      {"width with a fraction", Value(object_of({{"width", Value(1920.0)}})), std::nullopt},
      {"negative height", Value(object_of({{"height", Value(-1)}})), std::nullopt},
      {"width above 32 bits", Value(object_of({{"width", Value(std::uint64_t{1} << 32)}})), std::nullopt},
      {"null", Value(), std::nullopt},
  };
  for (const CanvasCase& c : cases) {
    Screen doc = minimal_screen();
    // Starts from a valid document and replaces just the canvas, so a refusal can come from
    // nothing else.
    Value v = screen_to_value(doc);
    v.as_object().insert_or_assign("canvas", c.input);
    auto got = json::read_value<Screen>(v);
    // This has to stop the test on a mismatch: the lines below dereference c.read, which is empty
    // for refused inputs.
    ASSERT_EQ(got.has_value(), c.read.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->canvas, *c.read) << c.name;
    // An unknown canvas key must not turn up among the screen's own extra keys.
    EXPECT_TRUE(got->extra.empty()) << c.name;
  }
}

TEST(CanvasForms, ArrayIsWrittenBackAsObject) {
  Value v = screen_to_value(minimal_screen());
  v.as_object().insert_or_assign("canvas", Value(json::Array{Value(1280), Value(720)}));
  auto got = json::read_value<Screen>(v);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(json::to_compact(*got).find(R"("canvas":{"width":1280,"height":720,"theme":"dark"})"), std::string::npos);
}

}  // namespace
}  // namespace vexa::model

namespace vexa::model {
namespace {

// The message of reading `text` (parsed to a JSON value first) as T, or ""
// when it reads.
template <typename T>
std::string value_read_error(std::string_view text) {
  // Works in two steps, text to Value and Value to T, so the errors concern the record and not
  // JSON syntax. Text that does not parse fails the test and returns early, because *v must not be
  // touched then. The result is the bare message, without the path to the member.
  auto v = json::read_text<Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return "bad fixture";
  auto got = json::read_value<T>(*v);
  return got ? "" : got.error().message;
}

// The function pointer lets one table mix record types, as each row names its own instance of
// value_read_error.
struct ReadCase {
  std::string (*read)(std::string_view);
  const char* text;
  const char* error;  // "" reads; a leading '~' matches a part of the message
};

TEST(RecordDeclarations, RequiredMembersTypesAndNulls) {
  // Null is accepted where a member is optional, such as hero, anchor or note, but refused where a
  // member merely has a default, such as panels, subtitle or kind. Floats accept the integer 10,
  // yet the i32 order refuses 3.0. It also refuses 2147483648, one above its largest value of
  // 2147483647. With several members missing, the first in declared order is named: {} as a Link
  // reports `from`.
  const ReadCase cases[] = {
      {value_read_error<Screen>, R"({"title":"t"})", "missing field `id`"},
      {value_read_error<Screen>, R"({"id":"i","archetype":"a"})", "missing field `title`"},
      {value_read_error<Screen>, R"({"id":"i","title":"t"})", "missing field `archetype`"},
      {value_read_error<Screen>, R"({"id":"i","title":"t","archetype":"a","hero":null,"parent_screen_id":null})", ""},
      {value_read_error<Screen>, R"({"id":"i","title":"t","archetype":"a","panels":null})", "~invalid type: null"},
      {value_read_error<Screen>, R"({"id":"i","title":"t","archetype":"a","subtitle":null})", "~invalid type: null"},
      {value_read_error<Unit>, R"({"name":"n"})", "missing field `id`"},
      {value_read_error<Unit>, R"({"id":"u"})", "missing field `name`"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","order":-5,"anchor":null,"voltage_kv":10})", ""},
      {value_read_error<Unit>, R"({"id":"u","name":"n","order":3.0})", "~expected i32"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","order":"3"})", "~expected i32"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","order":2147483648})", "~expected i32"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","status_map":{"1":1}})", "~expected a string"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","anchor":[1,2,3]})", "~invalid length"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","anchor":[1]})", "~invalid length"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","voltage_kv":"10"})", "~expected f64"},
      {value_read_error<Unit>, R"({"id":"u","name":"n","kind":null})", "~invalid type: null"},
      {value_read_error<Link>, R"({})", "missing field `from`"},
      {value_read_error<Link>, R"({"from":"a"})", "missing field `to`"},
      {value_read_error<Link>, R"({"from":"a","to":"b","direction":null,"voltage_kv":null})", ""},
      {value_read_error<Group>, R"({"id":"g"})", "missing field `kind`"},
      {value_read_error<Group>, R"({"id":"g","kind":"cell","note":null})", ""},
      {value_read_error<Zone>, R"({"id":"z"})", "missing field `name`"},
      {value_read_error<PointDef>, R"({"label":"l"})", "missing field `id`"},
      {value_read_error<PointDef>, R"({"id":"p"})", "missing field `label`"},
      {value_read_error<PointDef>, R"({"id":"p","label":"l","sp":"1"})", "~expected f64"},
      {value_read_error<PointDef>, R"({"id":"p","label":"l","access":null})", "~"},
      {value_read_error<PointDef>, R"({"id":"p","label":"l","value":[1]})",
       "data did not match any variant of untagged enum PointValue"},
      {value_read_error<Panels>, R"({"trend":null,"table":["t"],"kpis":[{"value":null}]})", ""},
      {value_read_error<Panels>, R"({"table":["t",[],[],"x"]})", "~"},
      {value_read_error<Panels>, R"({"table":{"rows":[[1]]}})", "~expected a string"},
      {value_read_error<Panels>, R"([])", "~expected struct Panels"},
      {value_read_error<HeroConfig>, R"(["x"])", "~expected struct HeroConfig"},
      {value_read_error<CcpCheck>, R"({"ok":null})", "~invalid type: null"},
  };
  for (const ReadCase& c : cases) {
    const std::string got = c.read(c.text);
    // An empty expected text has its terminator at index 0, so this test is valid for it too.
    // After a '~' the rest is searched for in the message. A bare "~" finds an empty text in any
    // message, so there it is the check for a non-empty error that counts.
    if (c.error[0] == '~') {
      EXPECT_NE(got, "") << c.text;
      EXPECT_NE(got.find(c.error + 1), std::string::npos) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.text;
    }
  }
}

TEST(RecordDeclarations, DefaultsOfAbsentMembers) {
  // The adjacent raw strings join into one document, in which each nested record holds nothing
  // beyond its required members.
  auto s = json::read_text<Value>(R"({"id":"i","title":"t","archetype":"a","units":[{"id":"u","name":"n",)"
                                  R"("points":[{"id":"p","label":"l"}]}],"links":[{"from":"a","to":"b"}],)"
                                  R"("panels":{"batch_steps":[{"name":"s"}],"ccp_checks":[{"code":"c"}]}})");
  ASSERT_TRUE(s.has_value());
  auto doc = json::read_value<Screen>(*s);
  ASSERT_TRUE(doc.has_value()) << doc.error().text_with_path();
  EXPECT_EQ(doc->schema, "orvanta/screen-v1");
  // An absent canvas must read as the same value that default_canvas() gives.
  EXPECT_EQ(doc->canvas, default_canvas());
  const Unit& u = doc->units.at(0);
  EXPECT_EQ(u.kind, "generic");
  EXPECT_EQ(u.status, "run");
  EXPECT_EQ(u.points.at(0).kind, "analog");
  EXPECT_EQ(u.points.at(0).access, TagAccess::kReadOnly);
  EXPECT_EQ(doc->links.at(0).medium, "material");
  EXPECT_EQ(doc->links.at(0).kind, "flow");
  EXPECT_EQ(doc->panels.batch_steps.at(0).status, "pending");
  // An unstated check counts as passed, while an unstated batch step counts as "pending".
  EXPECT_TRUE(doc->panels.ccp_checks.at(0).ok);
}

}  // namespace
}  // namespace vexa::model
