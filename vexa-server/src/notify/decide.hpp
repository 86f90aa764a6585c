#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-server/src/notify/outbox.hpp"
#include "vexa-server/src/notify/settings.hpp"

// The decision step of alarm notification: from what the alarm engine
// decided in a pass (its list of active alarms before and after) to the
// messages of each route and channel. Pure apart from the state it keeps
// between passes (delayed raises, the storm count of each route).
namespace vexa::server::notify {

// One change the engine made: `event` raised, reminder, recovered or
// acknowledged, with the alarm as the engine holds it (for a recovery, as it
// was last seen active).
struct AlarmEvent {
  std::string event;
  alarm::engine::ActiveAlarm alarm;
};

// The changes between two lists of active alarms, matched by alarm id:
// raised (new id), recovered (gone id), reminder (a new `notified_at` of a
// due alarm), acknowledged (acknowledged since). In the order of `after`,
// recoveries last.
std::vector<AlarmEvent> alarm_events(const std::vector<alarm::engine::ActiveAlarm>& before,
                                     const std::vector<alarm::engine::ActiveAlarm>& after);

// What the messages say besides the alarm.
struct MessageContext {
  std::string server;   // the machine's name
  std::string project;  // the project's name
  std::string link;     // the address of the alarm page
};

// The local calendar of an instant: weekday 1 (Monday) to 7, minute of day.
struct LocalClock {
  unsigned weekday = 1;
  unsigned minute = 0;
};
LocalClock local_clock(std::int64_t ms);

// Whether `route` takes the alarm (severity, groups, rule ids, devices) at
// `now` (its windows). Events are not looked at.
bool route_takes(const Route& route, const alarm::engine::ActiveAlarm& alarm, LocalClock now);

// The message of one event for one channel.
NewMessage make_message(const Route& route, const std::string& channel_id, const AlarmEvent& event,
                        const MessageContext& context);

// Decides pass after pass. Not thread-safe: one caller (the notifier's
// decision thread).
class Decider {
 public:
  // The messages for `events` of the pass at `now_ms`, whose active list is
  // `active`: delayed raises whose delay ran out while still active, and
  // the storm summaries of minutes that ended, included.
  std::vector<NewMessage> decide(const Settings& settings, const std::vector<AlarmEvent>& events,
                                 const std::vector<alarm::engine::ActiveAlarm>& active, std::int64_t now_ms,
                                 const MessageContext& context);

 private:
  struct Storm {
    std::int64_t minute = 0;
    std::uint32_t sent = 0;
    std::uint32_t held = 0;
  };
  void emit(const Route& route, const AlarmEvent& event, std::int64_t now_ms, const MessageContext& context,
            std::vector<NewMessage>& out);
  void summaries(const Settings& settings, std::int64_t now_ms, const MessageContext& context,
                 std::vector<NewMessage>& out);

  // (route id, alarm id) -> when its delayed raise is due.
  std::map<std::pair<std::string, std::string>, std::int64_t> delayed_;
  std::map<std::string, Storm, std::less<>> storms_;
};

}  // namespace vexa::server::notify
