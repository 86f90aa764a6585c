/*
 * Runs auto_bind on small screens, applies its report with apply_bindings, and writes and reads
 * the report as JSON. The builders leave most fields blank, so a score comes from a few known
 * steps and can be added up by hand. The tests follow a report's path: the decision for each
 * point, the tags reserved along the way, the copy of the screen that receives the tags, and the
 * stored text that must read back equal.
 */
#include "vexa-design/src/autobind.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::design::autobind {
namespace {

namespace json = core::json;
using Strings = std::vector<std::string>;

// Scores for the point FLOWX labelled 备用 (no quantity class) of the unit
// 站, which holds no device number: the name FLOWX 75, a name holding flowx
// 35, 备用 in the desc 36, 站 in the desc or group 26.
model::PointDef point(std::string id, std::optional<std::string> tag = std::nullopt) {
  model::PointDef p;
  p.id = std::move(id);
  p.label = "备用";
  p.tag = std::move(tag);
  return p;
}

// The default name gives no status binding, so tests about status tags pass a pump name instead.
model::Unit unit(std::string id, std::vector<model::PointDef> points, std::string name = "站") {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  u.points = std::move(points);
  return u;
}

// Starts without links; a test that needs them assigns them to the result.
model::Screen screen(std::vector<model::Unit> units) {
  model::Screen s;
  s.id = "line";
  s.title = "线";
  s.archetype = "process";
  s.units = std::move(units);
  return s;
}

// The unit stays empty, so the unit step neither adds nor deducts and the score rests on name,
// desc and group.
BindCandidate cand(std::string name, std::string desc = "", std::string group = "", std::string data_type = "float") {
  return BindCandidate{std::move(name), std::move(desc), std::move(group), "", std::move(data_type), "tag_table"};
}

// Keeps the order of the list, since the ambiguous cases check the ranking as well as the tags.
Strings tags_of(const std::vector<CandidateScore>& cs) {
  Strings out;
  for (const CandidateScore& c : cs) out.push_back(c.tag);
  return out;
}

// min_score is the value handed to auto_bind, before it is brought into the range 40 to 95.
struct RunCase {
  std::string_view name;
  std::vector<BindCandidate> candidates;
  std::uint32_t min_score;
  std::string outcome;  // "matched TAG", "ambiguous TAG,TAG", "unmatched REASON"
};

// Reads the first item of the first list that is not empty. That describes the whole report only
// when the screen has a single point, which the caller checks by adding up the three sizes.
std::string outcome_of(const AutoBindReport& r) {
  if (!r.matched.empty()) return "matched " + r.matched[0].recommended_tag;
  if (!r.ambiguous.empty()) return fmt::format("ambiguous {}", fmt::join(tags_of(r.ambiguous[0].candidates), ","));
  if (!r.unmatched.empty()) return "unmatched " + r.unmatched[0].reason;
  return "none";
}

TEST(AutoBindTest, DecisionPerPoint) {
  // FLOWXB has 35 + 36 = 71, only 4 behind FLOWX with 75, so the user is asked; Z with 36 is 39
  // behind and FLOWX wins. FLOWXC has 35 + 36 + 26 = 97, which passes 95 but not 99, so a match
  // proves the upper clamp. Z alone has 36, which passes 10 but not 40, and so proves the lower
  // one. A to D tie at 36 + 26 = 62 and the list is cut after three. R has 26, under the 35 a
  // candidate needs to be kept at all.
  const RunCase cases[] = {
      {"alone and confident", {cand("FLOWX")}, 60, "matched FLOWX"},
      {"margin 4", {cand("FLOWXB", "备用"), cand("FLOWX")}, 60, "ambiguous FLOWX,FLOWXB"},
      {"margin 39", {cand("Z", "备用"), cand("FLOWX")}, 60, "matched FLOWX"},
      {"below the minimum", {cand("FLOWX")}, 80, "ambiguous FLOWX"},
      {"99 acts as 95", {cand("FLOWXC", "备用", "站")}, 99, "matched FLOWXC"},
      {"10 acts as 40", {cand("Z", "备用")}, 10, "unmatched 最高匹配得分仅 36 分（低于阈值）"},
      {"three of four",
       {cand("A", "备用站"), cand("B", "备用站"), cand("C", "备用站"), cand("D", "备用站")},
       60,
       "ambiguous A,B,C"},
      {"equal scores by tag bytes", {cand("PT-2", "备用站"), cand("PT-10", "备用站")}, 60, "ambiguous PT-10,PT-2"},
      {"nothing kept", {cand("Q"), cand("R", "站")}, 60, "unmatched 未找到与设备、物理量及单位相符的候选变量"},
      {"no candidates", {}, 60, "unmatched 当前工程点表和 ZENTRA 中尚无可绑定的候选变量"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One unit with one unbound point, so each case yields exactly one decision.
    const AutoBindReport r = auto_bind(screen({unit("u", {point("FLOWX")})}), c.candidates, c.min_score, false);
    EXPECT_EQ(outcome_of(r), c.outcome);
    EXPECT_EQ(r.matched.size() + r.ambiguous.size() + r.unmatched.size(), 1U);
    // Counts the candidates handed in, including those that scored too low to be kept.
    EXPECT_EQ(r.candidate_count, c.candidates.size());
  }
}

TEST(AutoBindTest, AmbiguousItemAsksWithTheOptions) {
  // The weaker candidate is given first, so the order expected below comes from the scores and not
  // from the input.
  const AutoBindReport r =
      auto_bind(screen({unit("u", {point("FLOWX")})}), {cand("FLOWXB", "备用"), cand("FLOWX")}, 60, false);
  ASSERT_EQ(r.ambiguous.size(), 1U);
  const AmbiguousBindItem& a = r.ambiguous[0];
  // The question names owner and label, then the tags in ranking order. A desc follows in brackets
  // where there is one: FLOWXB has 备用, FLOWX has none.
  EXPECT_EQ(a.question, "「站 - 备用」存在多个相近候选，请确认应绑定哪个变量：FLOWX / FLOWXB（备用）");
  ASSERT_EQ(a.candidates.size(), 2U);
  EXPECT_EQ(a.candidates[0], (CandidateScore{"FLOWX", "", "", 75, {"变量名与测点 ID 精确一致"}}));
  EXPECT_EQ(a.candidates[1], (CandidateScore{"FLOWXB", "备用", "", 71, {"变量名包含测点标识", "描述包含「备用」"}}));
  EXPECT_EQ(a.owner_id, "u");
  EXPECT_EQ(a.label, "备用");
}

TEST(AutoBindTest, ConfidentTagsAreReservedInPointOrder) {
  const std::vector<BindCandidate> candidates = {cand("FLOWX")};
  // Both points score 75 against the one candidate. The point of u comes first and takes the tag;
  // the one of v passes the minimum too, but is left for the user to decide.
  AutoBindReport r =
      auto_bind(screen({unit("u", {point("FLOWX")}), unit("v", {point("FLOWX")})}), candidates, 60, false);
  ASSERT_EQ(r.matched.size(), 1U);
  EXPECT_EQ(r.matched[0].owner_id, "u");
  ASSERT_EQ(r.ambiguous.size(), 1U);
  EXPECT_EQ(r.ambiguous[0].owner_id, "v");

  // A bound point reserves its tag for the points after it, not before.
  r = auto_bind(screen({unit("u", {point("FLOWX"), point("B", " FLOWX ")}), unit("v", {point("FLOWX")})}), candidates,
                60, false);
  // The total includes the point that is already bound: 1 bound, 1 matched and 1 ambiguous make 3.
  EXPECT_EQ(r.total_points, 3U);
  EXPECT_EQ(r.already_bound, 1U);
  ASSERT_EQ(r.matched.size(), 1U);
  EXPECT_EQ(r.matched[0].owner_id, "u");
  // The matched point had no tag before, so there is no old value to report.
  EXPECT_EQ(r.matched[0].existing_tag, std::nullopt);
  ASSERT_EQ(r.ambiguous.size(), 1U);
  EXPECT_EQ(r.ambiguous[0].owner_id, "v");

  // Now the bound point comes first. Its tag is trimmed before it is reserved; otherwise " FLOWX "
  // would not equal the candidate FLOWX and v would be matched.
  r = auto_bind(screen({unit("u", {point("B", " FLOWX ")}), unit("v", {point("FLOWX")})}), candidates, 60, false);
  EXPECT_TRUE(r.matched.empty());
  ASSERT_EQ(r.ambiguous.size(), 1U);
  EXPECT_EQ(r.ambiguous[0].owner_id, "v");
}

TEST(AutoBindTest, OverwriteRescoresBoundPointsAndUnits) {
  // One point with a real tag, one with a blank tag, and below a status tag with blanks around it,
  // so that a single unit shows what counts as bound.
  model::Unit u = unit("u", {point("FLOWX", "FLOWX"), point("Y", "  ")}, "1#泵");
  u.status_tag = " OLD_RUN ";
  const model::Screen s = screen({u});
  const std::vector<BindCandidate> candidates = {cand("FLOWX"), cand("P1_RUN", "1#泵运行", "", "bool")};

  AutoBindReport kept = auto_bind(s, candidates, 60, false);
  // Without overwrite a tagged point is counted and skipped, and a unit with a status tag gets no
  // suggestion.
  EXPECT_EQ(kept.already_bound, 1U);
  EXPECT_TRUE(kept.matched.empty());
  EXPECT_TRUE(kept.status_bindings.empty());
  ASSERT_EQ(kept.ambiguous.size(), 1U);  // the blank tag counts as unbound
  EXPECT_EQ(kept.ambiguous[0].point_id, "Y");

  AutoBindReport over = auto_bind(s, candidates, 60, true);
  // With overwrite the point is scored again. Its own current tag does not count as taken, so
  // FLOWX can be recommended to the point that already holds it.
  ASSERT_EQ(over.matched.size(), 1U);
  EXPECT_EQ(over.matched[0].existing_tag, "FLOWX");
  EXPECT_EQ(over.matched[0].recommended_tag, "FLOWX");
  ASSERT_EQ(over.status_bindings.size(), 1U);
  // The old status tag is reported trimmed, OLD_RUN, although the screen holds it with blanks.
  EXPECT_EQ(
      over.status_bindings[0],
      (StatusBindSuggestion{
          "u", "1#泵", "OLD_RUN", "P1_RUN", 100, {"命中运行状态信号语义", "设备编号 1# 一致", "关联设备「1#泵」"}}));

  const AppliedBindings applied = apply_bindings(s, over);
  EXPECT_EQ(applied.changed, 1U);  // the status tag; FLOWX was the point's own tag
  EXPECT_EQ(applied.screen.units[0].status_tag, "P1_RUN");
  EXPECT_EQ(applied.screen.units[0].points[0].tag, "FLOWX");
  // The bindings go into a copy; the screen passed in keeps its tag, blanks included.
  EXPECT_EQ(s.units[0].status_tag, " OLD_RUN ");
}

TEST(AutoBindTest, StatusTagsMayRepeatAndFollowUnitOrder) {
  // Two candidates that differ in name alone, so they tie and the order of the tags has to decide.
  const std::vector<BindCandidate> candidates = {cand("PUMP_STS", "泵状态", "", "int"),
                                                 cand("ZZ_STS", "泵状态", "", "int")};
  const AutoBindReport r =
      auto_bind(screen({unit("a", {}, "泵"), unit("b", {}, "循环泵"), unit("c", {}, "站")}), candidates, 60, false);
  // Three units but two entries: 站 fits neither candidate and is left out.
  ASSERT_EQ(r.status_bindings.size(), 2U);
  EXPECT_EQ(r.status_bindings[0].unit_id, "a");
  EXPECT_EQ(r.status_bindings[0].recommended_tag, "PUMP_STS");  // 75 each: the first tag in byte order
  EXPECT_EQ(r.status_bindings[1].unit_id, "b");
  // The same tag as for unit a. Status tags are not reserved the way point tags are, so one signal
  // may serve several units.
  EXPECT_EQ(r.status_bindings[1].recommended_tag, "PUMP_STS");
  // Status bindings are not points and do not enter the total.
  EXPECT_EQ(r.total_points, 0U);
}

TEST(AutoBindTest, LinkPointsAndCodes) {
  // Two units share the id p. Codes are looked up by id, so the code of the later unit applies to
  // the points of the earlier one as well.
  model::Unit pump = unit("p", {}, "泵");
  pump.code = "P-3";
  model::Unit shadow = unit("p", {});  // the last unit with an id gives its code
  shadow.code = "P-4";
  model::Screen s = screen({pump, shadow});
  model::Link link;
  link.from = "p";
  link.to = "t";
  link.points = {point("FLOWX")};
  s.links = {link};
  model::PointDef pressure = point("PR");
  pressure.label = "压力";
  // The point sits in the first unit, whose own code is P-3. Choosing P04_PRS over P03_PRS
  // therefore shows that the code came from the lookup by id.
  s.units[0].points = {pressure};
  const AutoBindReport r = auto_bind(s, {cand("FLOWX"), cand("P04_PRS"), cand("P03_PRS")}, 40, false);
  // Points of units come before points of links, so PR is first and the link's FLOWX second.
  ASSERT_EQ(r.matched.size(), 2U);
  EXPECT_EQ(r.matched[0].point_id, "PR");
  EXPECT_EQ(r.matched[0].recommended_tag, "P04_PRS");
  // A link has no id or name of its own here: the owner id is built from its position and the
  // owner name from its two ends.
  EXPECT_EQ(r.matched[1].owner_id, "link_0");
  EXPECT_EQ(r.matched[1].owner_name, "p→t");
  EXPECT_EQ(r.matched[1].recommended_tag, "FLOWX");
}

TEST(ApplyBindingsTest, WritesMatchedTagsAndStatusBindings) {
  // Point A exists in both units, because suggestions are applied by point id without regard to
  // the owner.
  model::Screen s = screen({unit("u", {point("A", "OLD"), point("B")}), unit("v", {point("A")})});
  model::Link link;
  link.from = "u";
  link.to = "v";
  link.points = {point("L")};
  s.links = {link};
  s.units[1].status_tag = "S1";
  AutoBindReport report;
  // A is suggested twice and the later entry wins, so T_A is written and T_A0 is not. Z names no
  // point of the screen and is passed over.
  report.matched = {PointBindSuggestion{"A", "", "", "", "", {}, "T_A0", 90, {}},
                    PointBindSuggestion{"A", "", "", "", "", {}, "T_A", 90, {}},
                    PointBindSuggestion{"L", "", "", "", "", {}, "T_L", 90, {}},
                    PointBindSuggestion{"Z", "", "", "", "", {}, "T_Z", 90, {}}};
  report.status_bindings = {StatusBindSuggestion{"u", "", {}, "S_U", 80, {}},
                            StatusBindSuggestion{"v", "", {}, "S1", 80, {}}};
  // Ambiguous entries are never written, so B must stay without a tag even though its candidate
  // has 90.
  report.ambiguous = {AmbiguousBindItem{"B", "", "", "", "", "?", {CandidateScore{"T_B", "", "", 90, {}}}}};
  const AppliedBindings applied = apply_bindings(s, report);
  // Counts tags that really change. Unit v already has S1, so its status binding adds nothing, and
  // the double suggestion for A counts once for each point.
  EXPECT_EQ(applied.changed, 4U);  // u.status_tag, u/A, v/A, L
  EXPECT_EQ(applied.screen.units[0].status_tag, "S_U");
  EXPECT_EQ(applied.screen.units[0].points[0].tag, "T_A");
  EXPECT_EQ(applied.screen.units[0].points[1].tag, std::nullopt);
  EXPECT_EQ(applied.screen.units[1].points[0].tag, "T_A");
  EXPECT_EQ(applied.screen.links[0].points[0].tag, "T_L");
  EXPECT_EQ(s.units[0].points[0].tag, "OLD");
}

// One item in each list. The point has no existing tag and the unit has one, so both the null and
// the filled form of an optional are written.
AutoBindReport sample_report() {
  AutoBindReport r;
  r.screen_id = "line";
  r.total_points = 3;
  r.already_bound = 1;
  r.candidate_count = 2;
  r.matched = {PointBindSuggestion{"A", "u", "站", "备用", "", {}, "FLOWX", 75, {"r"}}};
  r.ambiguous = {AmbiguousBindItem{"B", "u", "站", "备用", "m", "q", {CandidateScore{"T", "d", "m", 50, {}}}}};
  r.unmatched = {UnmatchedBindItem{"C", "u", "站", "备用", "", "none"}};
  r.status_bindings = {StatusBindSuggestion{"u", "站", "OLD", "RUN", 70, {"s"}}};
  return r;
}

TEST(AutoBindReportJsonTest, ValueFormSortsKeysAndStoredFormKeepsDeclaredOrder) {
  const AutoBindReport r = sample_report();
  // Going through a json value sorts the keys by name at each level. A missing existing tag is
  // written as null and not left out.
  EXPECT_EQ(json::to_compact(json::to_value(r)),
            R"({"already_bound":1,"ambiguous":[{"candidates":[{"desc":"d","reasons":[],"score":50,"tag":"T",)"
            R"("unit":"m"}],"label":"备用","owner_id":"u","owner_name":"站","point_id":"B","question":"q",)"
            R"("unit":"m"}],"candidate_count":2,"matched":[{"existing_tag":null,"label":"备用","owner_id":"u",)"
            R"("owner_name":"站","point_id":"A","reasons":["r"],"recommended_tag":"FLOWX","score":75,"unit":""}],)"
            R"("screen_id":"line","status_bindings":[{"existing_status_tag":"OLD","reasons":["s"],)"
            R"("recommended_tag":"RUN","score":70,"unit_id":"u","unit_name":"站"}],"total_points":3,)"
            R"("unmatched":[{"label":"备用","owner_id":"u","owner_name":"站","point_id":"C","reason":"none",)"
            R"("unit":""}]})");
  // Written straight from the struct, the keys follow the declared order, which is also the order
  // the reader expects when a struct comes as an array.
  const std::string stored = json::to_compact(r);
  EXPECT_EQ(
      stored,
      R"({"screen_id":"line","total_points":3,"already_bound":1,"candidate_count":2,"matched":[{"point_id":"A",)"
      R"("owner_id":"u","owner_name":"站","label":"备用","unit":"","existing_tag":null,"recommended_tag":"FLOWX",)"
      R"("score":75,"reasons":["r"]}],"ambiguous":[{"point_id":"B","owner_id":"u","owner_name":"站",)"
      R"("label":"备用","unit":"m","question":"q","candidates":[{"tag":"T","desc":"d","unit":"m","score":50,)"
      R"("reasons":[]}]}],"unmatched":[{"point_id":"C","owner_id":"u","owner_name":"站","label":"备用",)"
      R"("unit":"","reason":"none"}],"status_bindings":[{"unit_id":"u","unit_name":"站",)"
      R"("existing_status_tag":"OLD","recommended_tag":"RUN","score":70,"reasons":["s"]}]})");
  EXPECT_EQ(json::read_text<AutoBindReport>(stored), r);
  // A stored plan hands the report over already parsed.
  auto content = json::parse_content(stored);
  ASSERT_TRUE(content.has_value());
  // The parsed content has to give the same report as the text did, so both ways of reading are
  // held to one result.
  EXPECT_EQ(json::read_content<AutoBindReport>(*content), r);
}

TEST(AutoBindReportJsonTest, ReaderAcceptsAndRefuses) {
  // Head and tail are the two ends of a report object. A case puts its matched list between them,
  // or writes its own ending when a later list is the one under test.
  const std::string head = R"({"screen_id":"s","total_points":1,"already_bound":0,"candidate_count":1,)";
  const std::string tail = R"(,"ambiguous":[],"unmatched":[],"status_bindings":[]})";
  // Leaves out existing_tag and adds an unknown key. Both are accepted: the optional reads as
  // empty and the extra key is ignored.
  const std::string no_existing =
      R"("matched":[{"point_id":"A","owner_id":"u","owner_name":"站","label":"L","unit":"","recommended_tag":"T",)"
      R"("score":75,"reasons":[],"extra":1}])";
  auto read = json::read_text<AutoBindReport>(head + no_existing + tail);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->matched[0].existing_tag, std::nullopt);

  // A struct may also be an array of its values in declared order, for the report itself and for
  // its items. The optional then needs its place, filled here with null.
  const auto positional = json::read_text<AutoBindReport>(
      R"(["s",1,0,1,[["A","u","站","L","",null,"T",75,[]]],[],[],[["u","站",null,"R",70,[]]]])");
  ASSERT_TRUE(positional.has_value()) << positional.error().text();
  EXPECT_EQ(positional->status_bindings[0].recommended_tag, "R");

  // The message is a part of the expected error text, not the whole of it.
  struct Refusal {
    std::string text;
    std::string message;
  };
  // An object without score is refused by field name, an array that is too short by its length.
  // 4294967296 is one more than an unsigned 32-bit score can hold, and -1 is refused for both a
  // score and a count, so no number is wrapped.
  const Refusal refusals[] = {
      {head +
           R"("matched":[{"point_id":"A","owner_id":"u","owner_name":"","label":"","unit":"","recommended_tag":"T",)"
           R"("reasons":[]}])" +
           tail,
       "missing field `score`"},
      {head + R"("matched":[],"matched":[])" + tail, "duplicate field `matched`"},
      {R"(["s",1,0,1])", "invalid length 4, expected struct AutoBindReport with 8 elements"},
      {head + R"("matched":[["A","u","","","",null,"T"]])" + tail,
       "invalid length 7, expected struct PointBindSuggestion with 9 elements"},
      {head + R"("matched":[],"ambiguous":[["B","u","","","","q",[["T","",""]]]],"unmatched":[],"status_bindings":[]})",
       "invalid length 3, expected struct CandidateScore with 5 elements"},
      {head + R"("matched":[],"ambiguous":[],"unmatched":[["C"]],"status_bindings":[]})",
       "invalid length 1, expected struct UnmatchedBindItem with 6 elements"},
      {head + R"("matched":[],"ambiguous":[["B"]],"unmatched":[],"status_bindings":[]})",
       "invalid length 1, expected struct AmbiguousBindItem with 7 elements"},
      {head + R"("matched":[],"ambiguous":[],"unmatched":[],"status_bindings":[["u"]]})",
       "invalid length 1, expected struct StatusBindSuggestion with 6 elements"},
      {head + R"("matched":[["A","u","","","",null,"T",4294967296,[]]])" + tail, "4294967296"},
      {head + R"("matched":[["A","u","","","",null,"T",-1,[]]])" + tail, "-1"},
      {R"({"screen_id":"s","total_points":-1,"already_bound":0,"candidate_count":1,"matched":[])" + tail, "-1"},
  };
  for (const Refusal& r : refusals) {
    const auto got = json::read_text<AutoBindReport>(r.text);
    // Has to end the test on failure, because the next line reads the error, which exists only
    // when reading failed.
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_NE(got.error().message.find(r.message), std::string::npos) << got.error().message;
  }
}

}  // namespace
}  // namespace vexa::design::autobind
