#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/mqtt/src/params.hpp"

// One client session with an MQTT broker, kept up by its own thread: it
// connects, subscribes to the topics asked for, keeps the last message of
// each, and on a lost or refused connection records why and connects again
// after a back-off of 1, 2, 4 … 30 seconds. It publishes nothing, sets no
// will and retains nothing: towards the broker it only reads. All methods
// may be called from any thread; the session's thread outlives the handle
// only until it notices the stop (a blocking connect to an unreachable host
// may keep it a while), so a handle's destruction never waits for the
// network.
namespace vexa::plugin::mqtt {

using Clock = std::chrono::steady_clock;

struct Message {
  std::string payload;
  Clock::time_point received;
  std::chrono::system_clock::time_point received_wall;
};

struct SessionStatus {
  bool settled = false;    // the first connection attempt has an outcome
  bool connected = false;  // the broker accepted the session and it is up
  std::string reason;      // why it is not connected (Chinese); empty while connected
};

class Session {
 public:
  // `browse`: every topic that arrives is kept (at most `kBrowseLimit`), not
  // only the asked-for ones, so that a wildcard filter can be subscribed.
  static constexpr std::size_t kBrowseLimit = 2000;
  Session(ConnParams params, std::string client_id, bool browse);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Adds `topics` (filters, in browse mode) to the subscription, stamps them
  // as asked for now, and waits until `deadline` at most for the session's
  // first outcome and the broker's acknowledgement of every new one.
  void want(std::span<const std::string> topics, Clock::time_point deadline);
  // Unsubscribes and forgets the topics not asked for since `before`.
  void forget_older(Clock::time_point before);
  // Waits until `deadline` at most for the first outcome.
  SessionStatus wait_settled(Clock::time_point deadline) const;
  SessionStatus status() const;
  std::optional<Message> last(const std::string& topic) const;
  // Every topic that holds a message, in byte order, with its last message.
  std::vector<std::pair<std::string, Message>> messages() const;

 private:
  struct State;
  // Shared with the session's thread, which ends after the handle.
  std::shared_ptr<State> state_;
};

// A client id for a channel that names none: "orvanta-" and 12 random hex digits.
std::string generated_client_id();

}  // namespace vexa::plugin::mqtt
