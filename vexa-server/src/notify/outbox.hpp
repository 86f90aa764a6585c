#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"

// The outbox of alarm notification, outbox.sqlite in the data folder: every
// message decided is stored here before it is sent, with its state, so that
// a message decided before a crash is sent after the restart and one sent is
// never sent again.
namespace vexa::server::notify {

// At most this many messages wait; beyond it the oldest waiting ones go.
inline constexpr std::size_t kMaxWaiting = 10000;

enum class MessageState : std::uint8_t { kPending, kSent, kFailed };
inline constexpr std::string_view kMessageStateWords[] = {"pending", "sent", "failed"};
std::string_view word(MessageState state);
std::optional<MessageState> message_state_of(std::string_view word);

// One message as the decision makes it: what it is about and its content,
// already formatted, so that sending needs nothing of the alarm any more.
struct NewMessage {
  std::string route_id;
  std::string channel_id;
  std::string event;  // raised, reminder, recovered, acknowledged, summary, test
  std::string alarm_id;
  std::string title;
  std::string text;             // the short Chinese message, markdown-light
  std::string body;             // the JSON object of the webhook body
  std::vector<std::string> to;  // e-mail recipients of the route; empty: the channel's
};

struct Message {
  std::int64_t id = 0;
  NewMessage content;
  MessageState state = MessageState::kPending;
  std::uint32_t attempts = 0;
  std::string last_error;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> sent_at_ms;
  std::int64_t next_at_ms = 0;
};

// The outbox. Thread-safe: one connection behind one mutex, held for every
// whole call. Every call blocks on SQLite: never call it on an I/O thread.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Stores the messages in one transaction, due at once; then, while more
  // than `max_waiting` wait, drops the oldest waiting ones. The number
  // dropped.
  virtual core::Result<std::size_t> add(std::span<const NewMessage> messages, std::int64_t now_ms) = 0;
  // Waiting messages of `channel_id` due at `now_ms`, oldest first, at most
  // `limit`.
  virtual core::Result<std::vector<Message>> due(std::string_view channel_id, std::int64_t now_ms,
                                                 std::size_t limit) = 0;
  // The earliest due time of a waiting message of the channel, if any.
  virtual core::Result<std::optional<std::int64_t>> next_due(std::string_view channel_id) = 0;
  // The channels that have waiting messages.
  virtual core::Result<std::vector<std::string>> waiting_channels() = 0;
  virtual core::Result<void> mark_sent(std::int64_t id, std::int64_t now_ms) = 0;
  // One more failed attempt: waiting again from `next_at_ms`, or failed for
  // good when `give_up`.
  virtual core::Result<void> mark_attempt(std::int64_t id, std::string_view error, std::int64_t next_at_ms,
                                          bool give_up) = 0;
  // Newest first, below `before_id` when given, of `state` when given.
  virtual core::Result<std::vector<Message>> list(std::optional<MessageState> state,
                                                  std::optional<std::int64_t> before_id, std::size_t limit) = 0;
  // A failed or waiting message due again now; false when there is none
  // with the id. A sent one stays sent (also false).
  virtual core::Result<bool> retry(std::int64_t id, std::int64_t now_ms) = 0;
  // Messages dropped by the bound since the store was opened.
  virtual std::uint64_t dropped() const = 0;
};

// Opens (creating) the outbox at `path`; ":memory:" for a private one.
core::Result<std::unique_ptr<Outbox>> open_outbox(const std::string& path, std::size_t max_waiting = kMaxWaiting);

// The outbox item of the REST answers.
struct OutboxItem {
  std::int64_t id = 0;
  std::string route_id;
  std::string channel_id;
  std::string event;
  std::string alarm_id;
  std::string state;
  std::uint32_t attempts = 0;
  std::string last_error;
  std::string created_at;
  std::optional<std::string> sent_at;
  std::string title;
  std::string text;
};
struct OutboxPage {
  std::vector<OutboxItem> items;
  std::optional<std::string> next_cursor;
};
const core::json::RecordOf<OutboxItem>& json_record(std::type_identity<OutboxItem>);
const core::json::RecordOf<OutboxPage>& json_record(std::type_identity<OutboxPage>);
OutboxItem outbox_item(const Message& m);

}  // namespace vexa::server::notify
