/*
 * Turns an OEE report into a JSON value tree by hand, one function per kind of row.
 * summary_to_value takes the report by value and passes its lists to list, which applies the
 * matching row function to the items in turn. Strings are moved along the way, so the report is
 * used up as the tree grows. Floating-point figures go through number, which decides between a
 * JSON number and null.
 */
#include "vexa-server/src/views/oee_summary_value.hpp"

#include <cmath>
#include <utility>

namespace vexa::server::views {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

// JSON has no notation for NaN or infinity, so those become null here and the member itself stays
// in the object. A finite zero stays 0, which keeps a measured zero apart from a missing figure.
Value number(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }
// An absent value and a present but non-finite one both end as null, so a reader of the JSON
// cannot tell them apart. The dereferenced double selects the overload above, so this does not
// call itself.
Value number(const std::optional<double>& x) { return x ? number(*x) : Value(nullptr); }

// Members are inserted into sorted objects, so the order of the calls below
// does not matter.
Value overview_value(const history::OeeOverview& o) {
  // Unlike the row functions below, this one reads through a const reference: it copies figures
  // only and has no strings to move out.
  Object v;
  v.insert_or_assign("equipment_count", o.equipment_count);
  v.insert_or_assign("running_now", o.running_now);
  v.insert_or_assign("alarm_now", o.alarm_now);
  v.insert_or_assign("availability", number(o.availability));
  v.insert_or_assign("performance", number(o.performance));
  v.insert_or_assign("quality_rate", number(o.quality_rate));
  v.insert_or_assign("oee", number(o.oee));
  v.insert_or_assign("achievement_rate", number(o.achievement_rate));
  v.insert_or_assign("total_run_sec", o.total_run_sec);
  v.insert_or_assign("total_stop_sec", o.total_stop_sec);
  v.insert_or_assign("total_alarm_sec", o.total_alarm_sec);
  v.insert_or_assign("total_output", number(o.total_output));
  v.insert_or_assign("total_planned_output", number(o.total_planned_output));
  return v;
}

// Takes the row by value so that its strings can be moved into the object. Each member is moved
// from once; reading one again after its insert would find an unspecified value.
Value equipment_value(history::EquipmentOeeReport r) {
  Object v;
  v.insert_or_assign("equipment_id", std::move(r.equipment_id));
  v.insert_or_assign("screen_id", std::move(r.screen_id));
  v.insert_or_assign("unit_id", std::move(r.unit_id));
  v.insert_or_assign("device_name", std::move(r.device_name));
  v.insert_or_assign("shift_date", std::move(r.shift_date));
  v.insert_or_assign("shift_id", std::move(r.shift_id));
  v.insert_or_assign("shift_name", std::move(r.shift_name));
  v.insert_or_assign("current_status", std::move(r.current_status));
  // The second counts and the alarm count are inserted directly, while outputs, cycle time and
  // ratios go through number. A new floating-point member should take the second route, or a
  // non-finite value could reach the tree.
  v.insert_or_assign("run_sec", r.run_sec);
  v.insert_or_assign("stop_sec", r.stop_sec);
  v.insert_or_assign("alarm_sec", r.alarm_sec);
  v.insert_or_assign("standby_sec", r.standby_sec);
  v.insert_or_assign("changeover_sec", r.changeover_sec);
  v.insert_or_assign("maint_sec", r.maint_sec);
  v.insert_or_assign("offline_sec", r.offline_sec);
  v.insert_or_assign("total_sec", r.total_sec);
  v.insert_or_assign("alarm_count", r.alarm_count);
  v.insert_or_assign("planned_run_sec", r.planned_run_sec);
  v.insert_or_assign("planned_output", number(r.planned_output));
  v.insert_or_assign("actual_output", number(r.actual_output));
  v.insert_or_assign("reject_output", number(r.reject_output));
  v.insert_or_assign("good_output", number(r.good_output));
  v.insert_or_assign("ideal_cycle_sec", number(r.ideal_cycle_sec));
  v.insert_or_assign("has_output_counter", r.has_output_counter);
  v.insert_or_assign("availability", number(r.availability));
  v.insert_or_assign("performance", number(r.performance));
  v.insert_or_assign("quality_rate", number(r.quality_rate));
  v.insert_or_assign("oee", number(r.oee));
  v.insert_or_assign("achievement_rate", number(r.achievement_rate));
  return v;
}

// One point of the daily trend. A day whose ratio is missing still yields a point with null in
// that place, so the series keeps its length and dates.
Value trend_value(history::OeeTrendPoint p) {
  Object v;
  v.insert_or_assign("date", std::move(p.date));
  v.insert_or_assign("availability", number(p.availability));
  v.insert_or_assign("performance", number(p.performance));
  v.insert_or_assign("quality_rate", number(p.quality_rate));
  v.insert_or_assign("oee", number(p.oee));
  v.insert_or_assign("run_hours", number(p.run_hours));
  v.insert_or_assign("alarm_hours", number(p.alarm_hours));
  v.insert_or_assign("actual_output", number(p.actual_output));
  v.insert_or_assign("planned_output", number(p.planned_output));
  return v;
}

Value segment_value(history::StateSegment s) {
  Object v;
  v.insert_or_assign("equipment_id", std::move(s.equipment_id));
  v.insert_or_assign("screen_id", std::move(s.screen_id));
  v.insert_or_assign("unit_id", std::move(s.unit_id));
  v.insert_or_assign("device_name", std::move(s.device_name));
  v.insert_or_assign("status", std::move(s.status));
  // Start and end are written twice, as the millisecond values and as the text the segment already
  // carries; nothing here derives one from the other or checks that they agree.
  v.insert_or_assign("start_ms", s.start_ms);
  v.insert_or_assign("end_ms", s.end_ms);
  v.insert_or_assign("start_time", std::move(s.start_time));
  v.insert_or_assign("end_time", std::move(s.end_time));
  v.insert_or_assign("duration_sec", s.duration_sec);
  v.insert_or_assign("shift_date", std::move(s.shift_date));
  v.insert_or_assign("shift_id", std::move(s.shift_id));
  v.insert_or_assign("shift_name", std::move(s.shift_name));
  return v;
}

Value shift_value(model::ShiftDef s) {
  Object v;
  v.insert_or_assign("id", std::move(s.id));
  v.insert_or_assign("name", std::move(s.name));
  v.insert_or_assign("start_time", std::move(s.start_time));
  v.insert_or_assign("end_time", std::move(s.end_time));
  return v;
}

// The vector is owned by this call, so moving its items out leaves no caller with half-emptied
// rows. Results are appended in input order, and an empty vector gives an empty array, not null.
template <typename T, typename F>
Value list(std::vector<T> items, F each) {
  Array out;
  out.reserve(items.size());
  // The loop variable must be a non-const reference, since the move would otherwise turn into a
  // copy of the row.
  for (T& item : items) out.push_back(each(std::move(item)));
  return out;
}

}  // namespace

// The keys and the row functions are paired by hand here: a list given another row type's function
// does not compile, but a misspelt key does and changes the answer's shape.
Value summary_to_value(history::OeeSummary summary) {
  Object v;
  v.insert_or_assign("date", std::move(summary.date));
  v.insert_or_assign("shift_id", std::move(summary.shift_id));
  v.insert_or_assign("shift_name", std::move(summary.shift_name));
  v.insert_or_assign("screen_id", std::move(summary.screen_id));
  v.insert_or_assign("shifts", list(std::move(summary.shifts), shift_value));
  // Passed without a move, as overview_value only reads it. The moves around it take other members
  // of the summary, so the overview is still intact at this point.
  v.insert_or_assign("overview", overview_value(summary.overview));
  v.insert_or_assign("equipments", list(std::move(summary.equipments), equipment_value));
  v.insert_or_assign("daily_trend", list(std::move(summary.daily_trend), trend_value));
  v.insert_or_assign("recent_segments", list(std::move(summary.recent_segments), segment_value));
  v.insert_or_assign("read_only", summary.read_only);
  return v;
}

}  // namespace vexa::server::views
