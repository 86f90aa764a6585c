/*
 * Maps alarm rules to and from JSON and supplies the defaults for keys a rule leaves out. One
 * record table lists the keys and drives both the readers and the writers, so a key added there
 * takes effect in all of them. Severity words typed by people go through a separate, forgiving
 * parser.
 */
#include "vexa-model/src/alarm_rule.hpp"

#include "vexa-core/src/text.hpp"

namespace vexa::model {

std::string default_alarm_group() { return "工艺越限"; }

// Also the member initializer in AlarmRule, so a change here alters rules already stored without
// this key.
std::vector<std::string> default_suppress_statuses() {
  return {"stop", "standby", "changeover", "maint", "fault", "offline"};
}

const json::RecordOf<AlarmRule>& json_record(std::type_identity<AlarmRule>) {
  // Built once, on the first call, and shared by reference afterwards. The entries must keep the
  // member order, because the positional form identifies values by place: a key inserted in the
  // middle would shift the meaning of later values.
  static const auto r =
      json::Record::of<AlarmRule>("AlarmRule",
                                  {
                                      json::required<&AlarmRule::id>("id"),
                                      json::required<&AlarmRule::name>("name"),
                                      json::required<&AlarmRule::tag>("tag"),
                                      json::field<&AlarmRule::condition>("condition"),
                                      json::required<&AlarmRule::threshold>("threshold"),
                                      json::field<&AlarmRule::deadband>("deadband"),
                                      json::field<&AlarmRule::delay_sec>("delay_sec"),
                                      json::field<&AlarmRule::severity>("severity"),
                                      json::field<&AlarmRule::group>("group"),
                                      json::field<&AlarmRule::message>("message"),
                                      json::field<&AlarmRule::enabled>("enabled"),
                                      json::field<&AlarmRule::device_screen_id>("device_screen_id"),
                                      json::field<&AlarmRule::device_unit_id>("device_unit_id"),
                                      json::field<&AlarmRule::device_name>("device_name"),
                                      json::field<&AlarmRule::suppress_statuses>("suppress_statuses"),
                                      json::field<&AlarmRule::snapshot_tags>("snapshot_tags"),
                                      json::field<&AlarmRule::notify_after_min>("notify_after_min"),
                                      json::field<&AlarmRule::notify_cooldown_min>("notify_cooldown_min"),
                                  })
          .positional();
  return r;
}

json::ReadResult<std::vector<AlarmRule>> read_rule_json_slice(std::string_view text) {
  return json::read_text<std::vector<AlarmRule>>(text);
}

json::ReadResult<std::vector<AlarmRule>> read_rule_json_str(std::string_view bytes) {
  return json::read_bytes<std::vector<AlarmRule>>(bytes);
}

std::string serialize_rule_pretty(std::span<const AlarmRule> rules) {
  std::string out;
  json::TextWriter w(out, json::Layout::kPretty, NumberForm::kFile);
  w.begin_array();
  // Each rule is written through the same writer, so all of them land in the one open array and
  // share its layout.
  for (const AlarmRule& r : rules) json::Codec<AlarmRule>::write(w, r);
  w.end_array();
  return out;
}

std::string serialize_rule_compact(const AlarmRule& rule) { return json::to_compact(rule); }

AlarmSeverity parse_severity_text(std::string_view text) {
  // Trimming comes first, then lower-casing, so " HIGH " becomes "high" and matches. Lower-casing
  // touches ASCII letters only, which leaves the Chinese words intact for the comparison.
  const std::string word = core::ascii_lower(core::trim_unicode(text));
  if (word == "low" || word == "提示") return AlarmSeverity::kLow;
  if (word == "high" || word == "严重") return AlarmSeverity::kHigh;
  if (word == "critical" || word == "紧急") return AlarmSeverity::kCritical;
  return AlarmSeverity::kMedium;
}

}  // namespace vexa::model
