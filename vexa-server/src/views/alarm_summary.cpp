/*
 * Counts alarms in a single pass and describes how the resulting record is written as JSON.
 * summarize fills the fields it can derive from the alarms it is given, and the caller sets the
 * rest before the record goes out.
 */
#include "vexa-server/src/views/alarm_summary.hpp"

namespace vexa::server::views {

const core::json::RecordOf<AlarmSummary>& json_record(std::type_identity<AlarmSummary>) {
  namespace json = core::json;
  using S = AlarmSummary;
  static const auto r = json::Record::of<S>("AlarmSummary", {
                                                                json::required<&S::active>("active"),
                                                                json::required<&S::unacked>("unacked"),
                                                                json::required<&S::critical>("critical"),
                                                                json::required<&S::high>("high"),
                                                                json::required<&S::medium>("medium"),
                                                                json::required<&S::low>("low"),
                                                                json::required<&S::shelved>("shelved"),
                                                                json::required<&S::history_total>("history_total"),
                                                                json::required<&S::rule_total>("rule_total"),
                                                            });
  return r;
}

// Acknowledgement and severity are counted independently, so an acknowledged alarm still adds to
// its severity. For example, two critical alarms, one of them acknowledged, and one unacknowledged
// low alarm give active 3, unacked 2, critical 2 and low 1. An empty span gives zeros throughout.
AlarmSummary summarize(std::span<const alarm::engine::ActiveAlarm> alarms) {
  AlarmSummary summary;
  summary.active = alarms.size();
  for (const alarm::engine::ActiveAlarm& a : alarms) {
    if (!a.acknowledged) ++summary.unacked;
    // There is no default branch: a severity without a case here would count in active but in none
    // of the severity fields, and their sum would fall short of active.
    switch (a.severity) {
      case model::AlarmSeverity::kCritical: ++summary.critical; break;
      case model::AlarmSeverity::kHigh: ++summary.high; break;
      case model::AlarmSeverity::kMedium: ++summary.medium; break;
      case model::AlarmSeverity::kLow: ++summary.low; break;
    }
  }
  return summary;
}

}  // namespace vexa::server::views
