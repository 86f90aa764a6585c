// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// tag names the fixtures assign (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include "vexa-history/src/oee_store.hpp"
#include "vexa-history/tests/oee_fixture.hpp"

namespace vexa::history {
namespace {

using testing::cst_ms;

// One row of a table test. `want` lists the shift's date, its id, its name and the instant it
// ends; `what` is printed when the comparison fails.
struct SlotCase {
  const char* what;
  std::vector<model::ShiftDef> shifts;
  std::int64_t at;
  ShiftSlot want;
};

class ShiftAtTest : public ::testing::Test {
 protected:
  // shift_at() reads the shift times in the process's local zone, so the zone is set again before
  // each test, whatever an earlier one left behind.
  ShiftAtTest() {
    setenv("TZ", "CST-8", 1);
    tzset();
  }
};

TEST_F(ShiftAtTest, FindsTheFirstMatchingShift) {
  const auto defaults = model::default_shifts();
  // Equal start and end mean a full 24 hours, not an empty shift. At 05:00 on the 17th the shift
  // that began on the 16th is still running.
  const std::vector<model::ShiftDef> all_day{{"a", "全日", "06:00", "06:00"}};
  // An end earlier than the start lies on the next day, and the shift keeps the date it started
  // on: 03:00 on the 17th belongs to the 16th.
  const std::vector<model::ShiftDef> overnight{{"n", "夜", "22:00", "06:00"}};
  // At 10:00 both shifts match and the order of the list decides; at 21:00 just the second one
  // does.
  const std::vector<model::ShiftDef> overlapping{{"a", "A", "08:00", "20:00"}, {"b", "B", "00:00", "00:00"}};
  // "8:00:00" is not HH:MM, so that shift is passed over instead of making the lookup fail, and
  // 09:00 falls to the second one.
  const std::vector<model::ShiftDef> bad_first{{"x", "坏", "8:00:00", "20:00"}, {"y", "好", "07:00", "21:00"}};
  const std::vector<model::ShiftDef> day_only{{"day", "白班", "08:00", "20:00"}};
  // An end is exclusive: 20:00 closes the day shift and is already the first instant of the night
  // shift.
  const SlotCase cases[] = {
      {"07:59 is last night",
       defaults,
       cst_ms(2026, 12, 17, 7, 59),
       {"2026-12-16", "night", "夜班", cst_ms(2026, 12, 17, 8, 0)}},
      {"08:00 starts the day",
       defaults,
       cst_ms(2026, 12, 17, 8, 0),
       {"2026-12-17", "day", "白班", cst_ms(2026, 12, 17, 20, 0)}},
      {"19:59:59 is still day",
       defaults,
       cst_ms(2026, 12, 17, 19, 59, 59),
       {"2026-12-17", "day", "白班", cst_ms(2026, 12, 17, 20, 0)}},
      {"20:00 is tonight",
       defaults,
       cst_ms(2026, 12, 17, 20, 0),
       {"2026-12-17", "night", "夜班", cst_ms(2026, 12, 18, 8, 0)}},
      {"24-hour shift before its start",
       all_day,
       cst_ms(2026, 12, 17, 5, 0),
       {"2026-12-16", "a", "全日", cst_ms(2026, 12, 17, 6, 0)}},
      {"24-hour shift at its start",
       all_day,
       cst_ms(2026, 12, 17, 6, 0),
       {"2026-12-17", "a", "全日", cst_ms(2026, 12, 18, 6, 0)}},
      {"overnight after midnight",
       overnight,
       cst_ms(2026, 12, 17, 3, 0),
       {"2026-12-16", "n", "夜", cst_ms(2026, 12, 17, 6, 0)}},
      {"overnight does not match at noon",
       overnight,
       cst_ms(2026, 12, 17, 12, 0),
       {"2026-12-17", "unscheduled", "非排班时段", cst_ms(2026, 12, 18, 0, 0)}},
      {"first of overlapping",
       overlapping,
       cst_ms(2026, 12, 17, 10, 0),
       {"2026-12-17", "a", "A", cst_ms(2026, 12, 17, 20, 0)}},
      {"second of overlapping",
       overlapping,
       cst_ms(2026, 12, 17, 21, 0),
       {"2026-12-17", "b", "B", cst_ms(2026, 12, 18, 0, 0)}},
      {"an invalid first shift is skipped",
       bad_first,
       cst_ms(2026, 12, 17, 9, 0),
       {"2026-12-17", "y", "好", cst_ms(2026, 12, 17, 21, 0)}},
      {"no shifts",
       {},
       cst_ms(2026, 12, 17, 9, 0),
       {"2026-12-17", "unscheduled", "非排班时段", cst_ms(2026, 12, 18, 0, 0)}},
      {"unscheduled runs to midnight, not to the next shift",
       day_only,
       cst_ms(2026, 12, 17, 2, 0),
       {"2026-12-17", "unscheduled", "非排班时段", cst_ms(2026, 12, 18, 0, 0)}},
      {"month end", defaults, cst_ms(2026, 12, 31, 21, 0), {"2026-12-31", "night", "夜班", cst_ms(2027, 1, 1, 8, 0)}},
  };
  for (const SlotCase& c : cases) EXPECT_EQ(shift_at(c.at, c.shifts), c.want) << c.what;
}

// cst_ms() takes its arguments as wall time eight hours ahead of UTC. The same wall time in UTC
// comes eight hours later, hence the added 8 * 3600 * 1000 ms.
std::int64_t utc_ms(int y, int mo, int d, int h, int mi) { return cst_ms(y, mo, d, h, mi) + 8 * 3600 * 1000; }

TEST_F(ShiftAtTest, ShiftEndsOnDaylightSavingDays) {
  // One hour ahead of UTC, two in summer. The clock changes on the last Sunday of March at the
  // default 02:00 and on the last Sunday of October at 03:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // The default night ends at 08:00 local time, which is 06:00 UTC on the spring day and 07:00 UTC
  // on the autumn day. The night is therefore 11 or 13 hours long, so adding a fixed 12 hours to
  // its start would be wrong.
  const auto defaults = model::default_shifts();
  // 02:30 does not exist on the spring day, so the end becomes 03:00 summer time, 01:00 UTC. On
  // the autumn day it comes twice, and the first one, still in summer time, is 00:30 UTC.
  const std::vector<model::ShiftDef> into_gap{{"late", "晚", "20:00", "02:30"}};
  // 2026-03-29: 02:00 CET becomes 03:00 CEST; 2026-10-25: 03:00 CEST becomes 02:00 CET.
  const SlotCase cases[] = {
      {"spring night ends at 08:00 summer time",
       defaults,
       utc_ms(2026, 3, 29, 5, 0),
       {"2026-03-28", "night", "夜班", utc_ms(2026, 3, 29, 6, 0)}},
      {"an end inside the gap moves to the gap's end",
       into_gap,
       utc_ms(2026, 3, 28, 22, 0),
       {"2026-03-28", "late", "晚", utc_ms(2026, 3, 29, 1, 0)}},
      {"autumn night ends at 08:00 winter time",
       defaults,
       utc_ms(2026, 10, 25, 6, 0),
       {"2026-10-24", "night", "夜班", utc_ms(2026, 10, 25, 7, 0)}},
      {"a repeated end keeps the earlier instant",
       into_gap,
       utc_ms(2026, 10, 24, 22, 0),
       {"2026-10-24", "late", "晚", utc_ms(2026, 10, 25, 0, 30)}},
  };
  for (const SlotCase& c : cases) EXPECT_EQ(shift_at(c.at, c.shifts), c.want) << c.what;
  // The zone belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setenv("TZ", "CST-8", 1);
  tzset();
}

// A config that validate_oee_config() accepts as it stands, so a test sees just the problems it
// plants.
model::OeeProjectConfig valid_config() {
  model::OeeProjectConfig c;
  model::EquipmentOeeConfig eq = testing::equipment("u1");
  c.equipments.push_back(eq);
  return c;
}

TEST(ValidateOeeConfigTest, ListsEveryProblemInOrder) {
  const std::set<std::string, std::less<>> no_tags;
  {
    model::OeeProjectConfig c = valid_config();
    c.shifts.clear();
    // One day under the lower limit. Problems are listed in the order shifts, retention,
    // equipment.
    c.retention_days = 6;
    c.equipments[0].ideal_cycle_sec = 0;
    EXPECT_EQ(validate_oee_config(c, no_tags),
              (std::vector<std::string>{"至少需要配置 1 个班次", "设备状态统计保留天数需在 7 至 3650 天之间",
                                        "设备「设备u1」理论节拍必须大于 0"}));
  }
  {
    model::OeeProjectConfig c = valid_config();
    // Ids are compared trimmed, so " a " repeats "a", while the message quotes the id as it was
    // typed. The messages about times quote the shift's name instead, hence the empty quotes for
    // the second shift.
    c.shifts = {{"a", "A", "08:00", "20:00"}, {" a ", "", "8:00:00", "20:00"}, {"", "C", "08:00", "x"}};
    EXPECT_EQ(validate_oee_config(c, no_tags),
              (std::vector<std::string>{"班次 ID「 a 」重复", "班次「 a 」名称不能为空",
                                        "班次「」开始时间格式无效（需 HH:MM）", "班次 ID 不能为空",
                                        "班次「C」结束时间格式无效（需 HH:MM）"}));
  }
  {
    model::OeeProjectConfig c = valid_config();
    c.equipments.push_back(c.equipments[0]);
    // Three equal entries give two messages: the first is accepted and each repeat is reported.
    c.equipments.push_back(c.equipments[0]);
    model::EquipmentOeeConfig blank = testing::equipment(" ");
    blank.device_name = "空";
    blank.planned_run_min = 1440.5;
    blank.planned_output = -1;
    c.equipments.push_back(blank);
    EXPECT_EQ(
        validate_oee_config(c, no_tags),
        (std::vector<std::string>{"设备配置重复：s/u1", "设备配置重复：s/u1", "设备「空」缺少画面 ID 或设备 ID",
                                  "设备「空」单班计划运行时间需在 0..=1440 分钟", "设备「空」计划产量不能为负数"}));
  }
  // Both limits of the retention and the 1440 minutes are inclusive, and -0.0 passes because it is
  // not less than zero.
  for (std::uint32_t days : {7u, 3650u}) {
    model::OeeProjectConfig c = valid_config();
    c.retention_days = days;
    c.equipments[0].planned_run_min = 1440;
    c.equipments[0].planned_output = -0.0;
    EXPECT_TRUE(validate_oee_config(c, no_tags).empty()) << days;
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings set below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(ValidateOeeConfigTest, LooksSignalTagsUpOnlyWithATagTable) {
  model::OeeProjectConfig c = valid_config();
  model::EquipmentOeeConfig& eq = c.equipments[0];
  eq.run_tag = " T1 ";
  eq.stop_tag = "S";
  // A blank tag counts as not configured, so the list below has no message for the alarm tag.
  eq.alarm_tag = " ";
  eq.output_tag = "O";
  eq.reject_tag = "R";
  EXPECT_TRUE(validate_oee_config(c, {}).empty());
  // With just "S" in the table the stop tag is found and the other three are reported. " T1 " is
  // trimmed before the lookup and in the message.
  EXPECT_EQ(validate_oee_config(c, {"S"}), (std::vector<std::string>{"设备「设备u1」的运行信号点「T1」不在点表中",
                                                                     "设备「设备u1」的产量计数器点「O」不在点表中",
                                                                     "设备「设备u1」的不良数点「R」不在点表中"}));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(NormalizeOeeConfigTest, TrimsCutsAndKeysEveryEntryInItsPlace) {
  std::string fifty_chars;
  // Forty of one character, then ten of another, at three bytes each in UTF-8. A cut at 40 bytes
  // would end inside the 14th character; the limit counts characters.
  for (int i = 0; i < 50; ++i) fifty_chars += i < 40 ? "班" : "次";
  std::string hundred_chars(100, 'x');
  model::OeeProjectConfig c;
  // The ideographic space U+3000 and the tab are trimmed like an ordinary space.
  c.shifts = {{" day\u3000", fifty_chars, " 08:00 ", "20:00\t"}, {"n", " 夜班 ", "20:00", "08:00"}};
  model::EquipmentOeeConfig eq = testing::equipment("p1 ", "  ", " OUT ");
  // Replaced by normalising: the id is rebuilt from the trimmed screen and unit ids, " line1 " and
  // "p1 " giving "line1/p1".
  eq.id = "x";
  eq.screen_id = " line1 ";
  // The trim has to come before the cut to 80; the other way round the leading space would use up
  // one place and leave 79.
  eq.device_name = " " + hundred_chars;
  eq.enabled = false;
  // Numbers out of range stay as they are, like the 6 days below: reporting them is left to
  // validate_oee_config().
  eq.ideal_cycle_sec = -3;
  eq.stop_tag = "\u3000";
  c.equipments = {eq, testing::equipment("p2")};
  c.retention_days = 6;

  normalize_oee_config(c);

  std::string forty_chars;
  for (int i = 0; i < 40; ++i) forty_chars += "班";
  EXPECT_EQ(c.shifts[0], (model::ShiftDef{"day", forty_chars, "08:00", "20:00"}));
  EXPECT_EQ(c.shifts[1].name, "夜班");
  const model::EquipmentOeeConfig& first = c.equipments[0];
  EXPECT_EQ(first.id, "line1/p1");
  EXPECT_EQ(first.screen_id, "line1");
  EXPECT_EQ(first.unit_id, "p1");
  EXPECT_EQ(first.device_name, hundred_chars.substr(0, 80));
  EXPECT_EQ(first.run_tag, std::nullopt);
  EXPECT_EQ(first.stop_tag, std::nullopt);
  EXPECT_EQ(first.output_tag, "OUT");
  EXPECT_EQ(first.alarm_tag, "ALM");
  EXPECT_FALSE(first.enabled);
  EXPECT_EQ(first.ideal_cycle_sec, -3);
  EXPECT_EQ(c.equipments[1], testing::equipment("p2"));
  EXPECT_EQ(c.retention_days, 6u);
}

}  // namespace
}  // namespace vexa::history
