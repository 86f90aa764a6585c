#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/mqtt/src/params.hpp"
#include "vexa-core/src/json_value.hpp"

// One client session with an MQTT broker, kept up by its own thread: it
// connects, subscribes to the topics asked for, keeps the last message of
// each, and on a lost or refused connection records why and connects again
// after a back-off of 1, 2, 4 … 30 seconds. It publishes nothing, sets no
// will and retains nothing: towards the broker it only reads. A message over
// the channel's payload limit is noted by its size and never kept; without
// TLS it never even enters memory (see broker_link.hpp). All methods
// may be called from any thread; the session's thread outlives the handle
// only until it notices the stop (a blocking connect to an unreachable host
// may keep it a while), so a handle's destruction never waits for the
// network.
namespace vexa::plugin::mqtt {

using Clock = std::chrono::steady_clock;

// A tag's value as read from a message, with the size a cut text had (0
// when it was not cut).
struct Decoded {
  std::expected<core::json::Value, std::string> value;
  std::size_t cut = 0;
};

struct Message {
  std::string payload;    // empty when dropped; in browse mode its first kBrowseSample bytes
  std::size_t bytes = 0;  // the size of the payload the broker sent
  bool dropped = false;   // over the payload limit: neither kept nor read
  Clock::time_point received;
  std::chrono::system_clock::time_point received_wall;
  // What the driver read from it, by path and type, so that a message is
  // read once however often its tags are read.
  mutable std::mutex mutex;
  mutable std::map<std::string, Decoded, std::less<>> decoded;  // guarded by mutex
};
using MessagePtr = std::shared_ptr<const Message>;

// Who a session is towards the broker: a clean session starts empty and
// wipes what the broker kept under the id; a kept one (a client id that the
// channel names) takes over what is there and leaves it.
struct Identity {
  std::string client_id;
  bool clean = true;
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
  static constexpr std::size_t kBrowseSample = 256;
  Session(ConnParams params, Identity identity, bool browse);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Adds `topics` (filters, in browse mode) to the subscription, stamps them
  // as asked for now, and, when some of them are new, waits until
  // `deadline` at most for the session's first outcome and the broker's
  // acknowledgement of the new ones: a slow broker costs a read its wait
  // once, not at every read.
  void want(std::span<const std::string> topics, Clock::time_point deadline);
  // Unsubscribes and forgets the topics not asked for since `before`.
  void forget_older(Clock::time_point before);
  // Waits until `deadline` at most for the first outcome.
  SessionStatus wait_settled(Clock::time_point deadline) const;
  SessionStatus status() const;
  MessagePtr last(const std::string& topic) const;
  // Every topic that holds a message, in byte order, with its last message.
  std::vector<std::pair<std::string, MessagePtr>> messages() const;
  // The sessions whose threads still run, in this process.
  static std::size_t live();

 private:
  struct State;
  // Shared with the session's thread, which ends after the handle.
  std::shared_ptr<State> state_;
};

}  // namespace vexa::plugin::mqtt
