#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-server/src/notify/decide.hpp"
#include "vexa-server/src/notify/outbox.hpp"
#include "vexa-server/src/notify/send.hpp"
#include "vexa-server/src/notify/settings.hpp"

// Alarm notification at run time: hears every alarm pass, decides its
// messages on a thread of its own and stores them in the outbox, and sends
// them from one lane per channel, so that a channel that hangs holds up
// neither the collection pass nor another channel.
namespace vexa::server::notify {

// The waits between attempts: 5 s, doubling, at most 10 min; a message is
// given up 24 h after it was decided.
inline constexpr std::int64_t kFirstRetryMs = 5000;
inline constexpr std::int64_t kMaxRetryMs = 600000;
inline constexpr std::int64_t kGiveUpMs = 24 * 3600 * 1000;
// The wait before attempt `attempts` + 1.
std::int64_t retry_delay_ms(std::uint32_t attempts);

struct NotifierOptions {
  std::filesystem::path data_dir;
  // Where the outbox lies; opened when notify.json first exists.
  std::string outbox_path;
  std::shared_ptr<http::HttpClient> http;
  RobotHosts hosts;
  std::string ca_file;  // trusted roots for e-mail TLS; the system's when empty
  std::function<std::int64_t()> now_ms;
  MessageContext context;
  // The active alarms when notification starts (so that those are not new).
  std::vector<alarm::engine::ActiveAlarm> active;
};

class Notifier {
 public:
  explicit Notifier(NotifierOptions options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Hears the active list an alarm pass left at `now_ms`. Never blocks
  // beyond a brief lock: at most 64 passes wait; beyond that the newest
  // replaces the last waiting one. Any thread.
  void on_pass(std::shared_ptr<const std::vector<alarm::engine::ActiveAlarm>> active, std::int64_t now_ms);
  // notify.json changed: read again before the next decision and the next
  // send. Any thread.
  void settings_changed();
  // The outbox, none while notify.json never existed. Blocking (may open it).
  Outbox* outbox();
  // Stores a test message for the channel and waits up to `wait_ms` for its
  // lane to send it; the message as it then stands. Blocking.
  core::Result<Message> send_test(const std::string& channel_id, std::int64_t wait_ms);
  // Wakes the lane of `channel_id` (after a retry was asked for).
  void wake(const std::string& channel_id);

 private:
  struct Pass {
    std::shared_ptr<const std::vector<alarm::engine::ActiveAlarm>> active;
    std::int64_t now_ms = 0;
  };
  struct Lane;
  void decide_loop();
  void lane_loop(Lane& lane);
  bool send_one(const Channel& channel, const Message& message, Lane& lane);
  // mutex_ held.
  void reload_locked();
  void ensure_lanes_locked();
  std::shared_ptr<const Settings> settings();

  // constant after construction
  const NotifierOptions options_;

  // The passes waiting for the decision, apart from mutex_ so that the
  // collection pass never waits for a reload or a store call.
  std::mutex passes_mutex_;
  std::condition_variable wake_decider_;
  std::deque<Pass> passes_;     // guarded by passes_mutex_
  bool stop_deciding_ = false;  // guarded by passes_mutex_

  std::mutex mutex_;
  bool stop_ = false;                                   // guarded by mutex_
  bool reload_ = true;                                  // guarded by mutex_
  std::shared_ptr<const Settings> settings_;            // guarded by mutex_; none without notify.json
  std::unique_ptr<Outbox> outbox_;                      // guarded by mutex_ (the pointer; the store locks itself)
  std::map<std::string, std::unique_ptr<Lane>> lanes_;  // guarded by mutex_
  std::atomic<bool> cancel_{false};
  std::thread decider_;
};

}  // namespace vexa::server::notify

namespace vexa::server::net {
struct AppState;
}  // namespace vexa::server::net

namespace vexa::server::notify {

// The notifier of the assembled server: the outbox beside the alarm
// database, the runtime's clock, the robots' hosts from the environment,
// listening to the runtime's alarm passes from now on. The link of the
// messages names the machine and the listener's port. Keep the handle for
// as long as the server runs; dropping it stops notification.
std::shared_ptr<Notifier> start_notifier(const net::AppState& state);

}  // namespace vexa::server::notify
