/*
 * Scores hand-built candidates against points and units and compares the number and the reason
 * texts. A point case goes through prepare_point, prepare_candidate and owner_match into
 * point_running_score, and then through score_point_candidate, so the raw sum and the kept result
 * are checked from one row. A status case compares the whole optional result of
 * score_status_candidate.
 */
#include "vexa-design/src/autobind_score.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace vexa::design::autobind {
namespace {

using Strings = std::vector<std::string>;

// The default owner id has no digit, so it cannot supply a device number. The link case passes
// link_4 for just that.
model::ScreenPoint entry(std::string id, std::string label, std::string unit, std::string owner_name,
                         std::string owner_id = "u") {
  model::ScreenPoint e;
  e.point.id = std::move(id);
  e.point.label = std::move(label);
  e.point.unit = std::move(unit);
  e.owner_id = std::move(owner_id);
  e.owner_name = std::move(owner_name);
  e.owner_status = "run";
  return e;
}

// Unit comes before group in these parameters, but group before unit in BindCandidate, so the two
// are swapped on the way.
BindCandidate candidate(std::string name, std::string desc = "", std::string unit = "", std::string group = "",
                        std::string data_type = "float") {
  return BindCandidate{std::move(name), std::move(desc),      std::move(group),
                       std::move(unit), std::move(data_type), "tag_table"};
}

// The running score is the raw sum and may be negative or above 100. Reasons are listed in the
// order the steps add them, and a deduction may leave none: "other quantity" ends at -35 with an
// empty list.
struct PointCase {
  std::string_view name;
  model::ScreenPoint entry;
  std::optional<std::string> code;
  BindCandidate candidate;
  int running;
  Strings reasons;
};

// Each case's running score and reasons; score_point_candidate keeps the
// pair from 35 on, with the score clamped to 100.
TEST(ScorePointCandidateTest, Steps) {
  // Neighbouring cases give the weight of a step. "No number at all" has 48; a matching device
  // number makes it 72 (+24), a different one 8 (-40). "Link position as number" is 54 without an
  // owner match, and the owner name in the group lifts that to 80 (+26). "Over a hundred" adds 75
  // for the name, 56 for unit and quantity word, 24 for the number and 26 for the owner: 181.
  const PointCase cases[] = {
      {"identity", entry("PT-101", "", "", ""), {}, candidate("pt101"), 75, {"变量名与测点 ID 精确一致"}},
      {"short id is no inclusion", entry("P1", "", "", ""), {}, candidate("P1_RUN"), 0, {}},
      {"inclusion", entry("FT201", "", "", ""), {}, candidate("LINE1_FT201_PV"), 35, {"变量名包含测点标识"}},
      {"unit and quantity word",
       entry("L1", "液位", "%", ""),
       {},
       candidate("LT_A", "1#水箱液位", "%"),
       56,
       {"工程单位一致（%）", "描述命中物理量「液位」"}},
      {"unit conflict",
       entry("X", "读数", "℃", ""),
       {},
       candidate("PT_A", "", "MPa"),
       -80,
       {"工程单位量纲冲突（画面 ℃ vs 候选 MPa）"}},
      {"label in desc without class",
       entry("X", "备用", "", ""),
       {},
       candidate("AUX", "备用点"),
       36,
       {"描述包含「备用」"}},
      {"zero-padded device number",
       entry("X", "压力", "", "2#泵"),
       {},
       candidate("P02_PRESS"),
       72,
       {"变量名命中物理量缩写（压力）", "设备编号 2# 一致", "设备类别语义匹配（2#泵）"}},
      {"other device number",
       entry("X", "压力", "", "2#泵"),
       {},
       candidate("P12_PRESS"),
       8,
       {"变量名命中物理量缩写（压力）", "设备编号不一致（需要 2#）", "设备类别语义匹配（2#泵）"}},
      {"no number at all",
       entry("X", "压力", "", "2#泵"),
       {},
       candidate("PUMP_PRESS"),
       48,
       {"变量名命中物理量缩写（压力）", "设备类别语义匹配（2#泵）"}},
      {"code number first",
       entry("X", "压力", "", "5#泵"),
       "P-3",
       candidate("P03_PRS"),
       72,
       {"变量名命中物理量缩写（压力）", "设备编号 3# 一致", "设备类别语义匹配（5#泵）"}},
      {"link position as number",
       entry("X", "流量", "", "管道", "link_4"),
       {},
       candidate("FL_4"),
       54,
       {"变量名命中物理量缩写（流量）", "设备编号 4# 一致"}},
      {"owner in group skips the rest",
       entry("X", "流量", "", "1#循环泵"),
       "P1",
       candidate("P1_FLOW", "", "", "1#循环泵"),
       80,
       {"变量名命中物理量缩写（流量）", "设备编号 1# 一致", "归属设备名一致（1#循环泵）"}},
      {"one-letter category code",
       entry("X", "流量", "", "1#循环泵"),
       {},
       candidate("P1_FLOW"),
       72,
       {"变量名命中物理量缩写（流量）", "设备编号 1# 一致", "设备类别语义匹配（1#循环泵）"}},
      {"no code step after a category",
       entry("X", "流量", "", "1#循环泵"),
       "P1",
       candidate("P1_FLOW"),
       72,
       {"变量名命中物理量缩写（流量）", "设备编号 1# 一致", "设备类别语义匹配（1#循环泵）"}},
      {"other direction",
       entry("X", "进水流量", "", "计量"),
       {},
       candidate("FQ", "出水流量"),
       6,
       {"描述命中物理量「进水流量」"}},
      {"same direction",
       entry("X", "进水流量", "", "计量"),
       {},
       candidate("FQ", "进水流量"),
       48,
       {"描述命中物理量「进水流量」"}},
      {"other quantity", entry("X", "温度", "", ""), {}, candidate("PT_9", "出口压力"), -35, {}},
      {"device code without category",
       entry("X", "温度", "", "计量"),
       "TT-A",
       candidate("AI_5", "tt-a 温度"),
       56,
       {"描述命中物理量「温度」", "命中设备代号 TT-A"}},
      {"over a hundred",
       entry("PT-101", "压力", "MPa", "1#泵"),
       {},
       candidate("PT101", "1#泵压力", "MPa"),
       181,
       {"变量名与测点 ID 精确一致", "工程单位一致（MPa）", "描述命中物理量「压力」", "设备编号 1# 一致",
        "归属设备名一致（1#泵）"}},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedPoint p = prepare_point(c.entry, c.code);
    const PreparedCandidate pc = prepare_candidate(c.candidate);
    Strings reasons;
    EXPECT_EQ(point_running_score(p, pc, owner_match(p, pc), &reasons), c.running);
    EXPECT_EQ(reasons, c.reasons);
    const std::optional<CandidateScore> kept = score_point_candidate(c.entry, c.code, c.candidate);
    // The limit itself is kept: "inclusion" scores exactly 35 and must give a result, while 8, 6,
    // 0 and the negative sums give none.
    if (c.running < 35) {
      EXPECT_FALSE(kept.has_value());
    } else {
      ASSERT_TRUE(kept.has_value());
      // The clamp is done on the signed value before the cast, so 181 becomes 100. Negative sums
      // cannot get here, where the cast would turn them into huge numbers.
      EXPECT_EQ(*kept, (CandidateScore{c.candidate.name, c.candidate.desc, c.candidate.unit,
                                       static_cast<std::uint32_t>(std::min(c.running, 100)), c.reasons}));
    }
  }
}

// An empty kept means that the candidate must be refused, whatever its partial score was.
struct StatusCase {
  std::string_view name;
  std::string unit_name;
  std::string unit_id;
  BindCandidate candidate;
  std::optional<StatusCandidate> kept;
};

// Sets no code, so a device number can come from the name or the id alone.
model::Unit unit(std::string name, std::string id) {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  return u;
}

TEST(ScoreStatusCandidateTest, Steps) {
  // The two PUMP_STATE rows differ in data type alone: int is kept with 70, float is refused. A
  // float can still pass when the unit itself is recognised, as CP_STS does through the id cp with
  // 65. P2_RUN is refused for 1#泵 although it is a bool with a run signal, because its number
  // belongs to another device.
  const StatusCase cases[] = {
      {"capped at 100", "1#泵", "pump", candidate("P1_RUN", "1#泵运行状态", "", "", "bool"),
       StatusCandidate{"P1_RUN", 100, {"命中运行状态信号语义", "设备编号 1# 一致", "关联设备「1#泵」"}}},
      {"another number", "1#泵", "pump", candidate("P2_RUN", "泵运行", "", "", "bool"), std::nullopt},
      {"float with category only", "循环泵", "bx", candidate("PUMP_STATE", "水泵状态"), std::nullopt},
      {"int with category", "循环泵", "bx", candidate("PUMP_STATE", "水泵状态", "", "", "INT"),
       StatusCandidate{"PUMP_STATE", 70, {"命中运行状态信号语义", "设备类型匹配"}}},
      {"associated by id", "循环泵", "cp", candidate("CP_STS", "", "", "", "float"),
       StatusCandidate{"CP_STS", 65, {"命中运行状态信号语义", "关联设备「循环泵」"}}},
      {"no signal", "1#泵", "pump", candidate("P1_FLOW", "1#泵流量", "", "", "bool"), std::nullopt},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares tag, score and reasons at once; an empty optional equals only another empty one.
    EXPECT_EQ(score_status_candidate(unit(c.unit_name, c.unit_id), c.candidate), c.kept);
  }
}

}  // namespace
}  // namespace vexa::design::autobind
