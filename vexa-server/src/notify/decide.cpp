#include "vexa-server/src/notify/decide.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_json.hpp"
#include "vexa-alarm/src/alarm_text.hpp"
#include "vexa-core/src/hhmm.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::server::notify {

namespace json = core::json;
using alarm::engine::ActiveAlarm;

std::vector<AlarmEvent> alarm_events(const std::vector<ActiveAlarm>& before, const std::vector<ActiveAlarm>& after) {
  std::unordered_map<std::string_view, const ActiveAlarm*> old;
  old.reserve(before.size());
  for (const ActiveAlarm& a : before) old.emplace(a.id, &a);
  std::vector<AlarmEvent> out;
  for (const ActiveAlarm& a : after) {
    const auto it = old.find(a.id);
    if (it == old.end()) {
      out.push_back({"raised", a});
      continue;
    }
    const ActiveAlarm& was = *it->second;
    if (a.notify_due && !a.notified_at.empty() && a.notified_at != was.notified_at) out.push_back({"reminder", a});
    if (a.acknowledged && !was.acknowledged) out.push_back({"acknowledged", a});
    old.erase(it);
  }
  for (const ActiveAlarm& a : before) {
    if (old.contains(a.id)) out.push_back({"recovered", a});
  }
  return out;
}

LocalClock local_clock(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  const unsigned weekday = tm.tm_wday == 0 ? 7u : static_cast<unsigned>(tm.tm_wday);
  return LocalClock{weekday, static_cast<unsigned>(tm.tm_hour * 60 + tm.tm_min)};
}

namespace {

bool listed_or_all(const std::vector<std::string>& list, std::string_view value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

bool in_window(const Window& w, LocalClock now) {
  const unsigned start = core::parse_hhmm(w.start).value_or(0);
  const unsigned end = w.end == "24:00" ? 1440u : core::parse_hhmm(w.end).value_or(1440);
  const auto day_listed = [&w](unsigned d) { return std::find(w.days.begin(), w.days.end(), d) != w.days.end(); };
  if (start < end) return day_listed(now.weekday) && now.minute >= start && now.minute < end;
  // Past midnight: the evening belongs to the listed day, the morning after
  // to the day before.
  if (now.minute >= start) return day_listed(now.weekday);
  return now.minute < end && day_listed(now.weekday == 1 ? 7 : now.weekday - 1);
}

const char* severity_text(model::AlarmSeverity s) {
  switch (s) {
    case model::AlarmSeverity::kLow: return "低";
    case model::AlarmSeverity::kMedium: return "中";
    case model::AlarmSeverity::kHigh: return "高";
    case model::AlarmSeverity::kCritical: return "紧急";
  }
  return "";
}

const char* event_text(std::string_view event) {
  if (event == "raised") return "报警产生";
  if (event == "reminder") return "报警提醒";
  if (event == "recovered") return "报警恢复";
  if (event == "acknowledged") return "已确认";
  return "报警通知";
}

std::string body_of(const AlarmEvent& event, const MessageContext& context) {
  json::Value v = json::to_value(event.alarm);
  json::Object& o = v.as_object();
  o.insert_or_assign("event", json::Value(event.event));
  o.insert_or_assign("server", json::Value(context.server));
  o.insert_or_assign("project", json::Value(context.project));
  return json::to_compact(v);
}

}  // namespace

bool route_takes(const Route& route, const ActiveAlarm& alarm, LocalClock now) {
  const auto floor = severity_of(route.min_severity).value_or(model::AlarmSeverity::kLow);
  if (alarm.severity < floor) return false;
  if (!listed_or_all(route.groups, alarm.group) || !listed_or_all(route.rule_ids, alarm.rule_id)) return false;
  if (!route.devices.empty() && !listed_or_all(route.devices, alarm.device_name) &&
      !(alarm.device_unit_id && listed_or_all(route.devices, *alarm.device_unit_id))) {
    return false;
  }
  if (route.windows.empty()) return true;
  auto outside = model::AlarmSeverity::kCritical;
  for (const Window& w : route.windows) {
    if (in_window(w, now)) return true;
    outside = std::min(outside, severity_of(w.outside_min_severity).value_or(model::AlarmSeverity::kCritical));
  }
  return alarm.severity >= outside;
}

NewMessage make_message(const Route& route, const std::string& channel_id, const AlarmEvent& event,
                        const MessageContext& context) {
  const ActiveAlarm& a = event.alarm;
  const char* what = event_text(event.event);
  std::string title = fmt::format("【{}】{}级报警：{}", what, severity_text(a.severity), a.rule_name);
  std::string text = fmt::format("【{}】{}\n级别：{}\n点位：{}\n数值：{}{}（限值 {}{}）\n", what, a.rule_name,
                                 severity_text(a.severity), a.tag, alarm::engine::format_alarm_number(a.current_value),
                                 a.unit, alarm::engine::format_alarm_number(a.limit_value), a.unit);
  if (!a.device_name.empty()) text += fmt::format("设备：{}\n", a.device_name);
  text += fmt::format("时间：{}\n", event.event == "reminder" ? a.notified_at : a.triggered_at);
  if (event.event == "acknowledged") text += fmt::format("确认人：{}\n", a.ack_by);
  if (!context.link.empty()) text += fmt::format("查看：{}", context.link);
  return NewMessage{route.id, channel_id, event.event, a.id, std::move(title), std::move(text), body_of(event, context),
                    route.to};
}

std::vector<NewMessage> Decider::decide(const Settings& settings, const std::vector<AlarmEvent>& events,
                                        const std::vector<ActiveAlarm>& active, std::int64_t now_ms,
                                        const MessageContext& context) {
  std::vector<NewMessage> out;
  summaries(settings, now_ms, context, out);
  const LocalClock now = local_clock(now_ms);
  for (const Route& route : settings.routes) {
    if (!route.enabled || route.channels.empty()) continue;
    const auto takes_event = [&route](std::string_view e) {
      return std::find(route.events.begin(), route.events.end(), e) != route.events.end();
    };
    for (const AlarmEvent& event : events) {
      const auto key = std::make_pair(route.id, event.alarm.id);
      // Until a delayed raise is sent, nothing else of the alarm is either.
      if (event.event != "raised" && delayed_.contains(key)) {
        if (event.event == "recovered") delayed_.erase(key);
        continue;
      }
      if (!takes_event(event.event) || !route_takes(route, event.alarm, now)) continue;
      if (event.event == "raised" && route.delay_sec > 0) {
        delayed_.emplace(key, now_ms + std::int64_t{route.delay_sec} * 1000);
        continue;
      }
      emit(route, event, now_ms, context, out);
    }
  }
  // Delayed raises whose time came, of alarms still active.
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (it->second > now_ms) {
      ++it;
      continue;
    }
    const auto alarm =
        std::find_if(active.begin(), active.end(), [&it](const ActiveAlarm& a) { return a.id == it->first.second; });
    const auto route = std::find_if(settings.routes.begin(), settings.routes.end(),
                                    [&it](const Route& r) { return r.id == it->first.first; });
    if (alarm != active.end() && route != settings.routes.end()) {
      emit(*route, AlarmEvent{"raised", *alarm}, now_ms, context, out);
    }
    it = delayed_.erase(it);
  }
  return out;
}

void Decider::emit(const Route& route, const AlarmEvent& event, std::int64_t now_ms, const MessageContext& context,
                   std::vector<NewMessage>& out) {
  Storm& storm = storms_[route.id];
  const std::int64_t minute = now_ms / 60000;
  if (storm.minute != minute) storm = Storm{minute, 0, storm.held};
  if (storm.sent >= route.max_per_minute) {
    ++storm.held;
    return;
  }
  ++storm.sent;
  for (const std::string& channel : route.channels) out.push_back(make_message(route, channel, event, context));
}

void Decider::summaries(const Settings& settings, std::int64_t now_ms, const MessageContext& context,
                        std::vector<NewMessage>& out) {
  const std::int64_t minute = now_ms / 60000;
  for (const Route& route : settings.routes) {
    const auto it = storms_.find(route.id);
    if (it == storms_.end() || it->second.held == 0 || it->second.minute == minute) continue;
    Storm& storm = it->second;
    const std::string text = fmt::format("另有 {} 条报警通知超过每分钟 {} 条的上限，未逐条发送。{}", storm.held,
                                         route.max_per_minute, context.link.empty() ? "" : "查看：" + context.link);
    for (const std::string& channel : route.channels) {
      json::Object o;
      o.insert_or_assign("event", json::Value("summary"));
      o.insert_or_assign("held", json::Value(storm.held));
      o.insert_or_assign("project", json::Value(context.project));
      o.insert_or_assign("server", json::Value(context.server));
      out.push_back(NewMessage{route.id, channel, "summary", "", fmt::format("另有 {} 条报警", storm.held), text,
                               json::to_compact(json::Value(std::move(o))), route.to});
    }
    storm = Storm{minute, 0, 0};
  }
}

}  // namespace vexa::server::notify
