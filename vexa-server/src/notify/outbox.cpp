#include "vexa-server/src/notify/outbox.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/notify/settings.hpp"

namespace vexa::server::notify {

namespace json = core::json;

std::string_view word(MessageState state) { return kMessageStateWords[static_cast<std::size_t>(state)]; }

std::optional<MessageState> message_state_of(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kMessageStateWords); ++i) {
    if (kMessageStateWords[i] == text) return static_cast<MessageState>(i);
  }
  return std::nullopt;
}

const json::RecordOf<OutboxItem>& json_record(std::type_identity<OutboxItem>) {
  static const auto r =
      json::Record::of<OutboxItem>("OutboxItem", {
                                                     json::field<&OutboxItem::id>("id"),
                                                     json::field<&OutboxItem::route_id>("route_id"),
                                                     json::field<&OutboxItem::channel_id>("channel_id"),
                                                     json::field<&OutboxItem::event>("event"),
                                                     json::field<&OutboxItem::alarm_id>("alarm_id"),
                                                     json::field<&OutboxItem::state>("state"),
                                                     json::field<&OutboxItem::attempts>("attempts"),
                                                     json::field<&OutboxItem::last_error>("last_error"),
                                                     json::field<&OutboxItem::created_at>("created_at"),
                                                     json::field<&OutboxItem::sent_at>("sent_at").null_when_absent(),
                                                     json::field<&OutboxItem::title>("title"),
                                                     json::field<&OutboxItem::text>("text"),
                                                 });
  return r;
}

const json::RecordOf<OutboxPage>& json_record(std::type_identity<OutboxPage>) {
  static const auto r = json::Record::of<OutboxPage>(
      "OutboxPage", {
                        json::field<&OutboxPage::items>("items"),
                        json::field<&OutboxPage::next_cursor>("next_cursor").null_when_absent(),
                    });
  return r;
}

namespace {

std::string time_text(std::int64_t ms) { return core::format_local(core::from_unix_ms(ms), "%Y-%m-%d %H:%M:%S"); }

}  // namespace

OutboxItem outbox_item(const Message& m) {
  return OutboxItem{m.id,
                    m.content.route_id,
                    m.content.channel_id,
                    m.content.event,
                    m.content.alarm_id,
                    std::string(word(m.state)),
                    m.attempts,
                    m.last_error,
                    time_text(m.created_at_ms),
                    m.sent_at_ms ? std::optional<std::string>(time_text(*m.sent_at_ms)) : std::nullopt,
                    m.content.title,
                    m.content.text};
}

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS notify_outbox(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  route_id TEXT NOT NULL,
  channel_id TEXT NOT NULL,
  event TEXT NOT NULL,
  alarm_id TEXT NOT NULL,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  body TEXT NOT NULL,
  recipients TEXT NOT NULL,
  state TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  created_at_ms INTEGER NOT NULL,
  sent_at_ms INTEGER,
  next_at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_notify_outbox_due ON notify_outbox(state, channel_id, next_at_ms);
)";

constexpr const char* kColumns =
    "id, route_id, channel_id, event, alarm_id, title, text, body, recipients, state, attempts, last_error, "
    "created_at_ms, sent_at_ms, next_at_ms";

// Recipients are mail addresses, which never hold a line feed.
std::string join_lines(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += '\n';
    out += s;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Message read_message(core::Statement& s) {
  Message m;
  m.id = s.integer(0);
  m.content =
      NewMessage{s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7), split_lines(s.text(8))};
  m.state = message_state_of(s.text(9)).value_or(MessageState::kFailed);
  m.attempts = static_cast<std::uint32_t>(s.integer(10));
  m.last_error = s.text(11);
  m.created_at_ms = s.integer(12);
  if (!s.is_null(13)) m.sent_at_ms = s.integer(13);
  m.next_at_ms = s.integer(14);
  return m;
}

core::Result<std::vector<Message>> read_all(core::Statement& s) {
  std::vector<Message> out;
  while (true) {
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    if (!*row) return out;
    out.push_back(read_message(s));
  }
}

class SqliteOutbox final : public Outbox {
 public:
  SqliteOutbox(core::Db db, std::size_t max_waiting) : db_(std::move(db)), max_waiting_(max_waiting) {}

  core::Result<std::size_t> add(std::span<const NewMessage> messages, std::int64_t now_ms) override {
    const std::scoped_lock lock(mutex_);
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    core::Statement insert(
        db_,
        "INSERT INTO notify_outbox(route_id, channel_id, event, alarm_id, title, text, body, "
        "recipients, state, created_at_ms, next_at_ms) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'pending',?9,?9)");
    for (const NewMessage& m : messages) {
      const std::string to = join_lines(m.to);
      if (auto ok = insert.run_with(m.route_id, m.channel_id, m.event, m.alarm_id, m.title, m.text, m.body, to, now_ms);
          !ok) {
        return core::fail(std::move(ok.error()));
      }
    }
    auto dropped = drop_oldest_waiting();
    if (!dropped) return dropped;
    if (auto ok = tx->commit(); !ok) return core::fail(std::move(ok.error()));
    if (*dropped > 0) {
      dropped_ += *dropped;
      core::log::warn(kNotifyLog, "待发送通知超过 {} 条，丢弃最早的 {} 条（累计丢弃 {} 条）", max_waiting_, *dropped,
                      dropped_);
    }
    return dropped;
  }

  core::Result<std::vector<Message>> due(std::string_view channel_id, std::int64_t now_ms, std::size_t limit) override {
    const std::scoped_lock lock(mutex_);
    const std::string sql = fmt::format(
        "SELECT {} FROM notify_outbox WHERE state = 'pending' AND channel_id = ?1 AND next_at_ms <= ?2 "
        "ORDER BY next_at_ms, id LIMIT ?3",
        kColumns);
    core::Statement s(db_, sql.c_str());
    s.bind_all(channel_id, now_ms, static_cast<std::int64_t>(limit));
    return read_all(s);
  }

  core::Result<std::optional<std::int64_t>> next_due(std::string_view channel_id) override {
    const std::scoped_lock lock(mutex_);
    core::Statement s(db_, "SELECT MIN(next_at_ms) FROM notify_outbox WHERE state = 'pending' AND channel_id = ?1");
    s.bind_all(channel_id);
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    if (!*row || s.is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(s.integer(0));
  }

  core::Result<std::vector<std::string>> waiting_channels() override {
    const std::scoped_lock lock(mutex_);
    core::Statement s(db_, "SELECT DISTINCT channel_id FROM notify_outbox WHERE state = 'pending'");
    std::vector<std::string> out;
    while (true) {
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return out;
      out.push_back(s.text(0));
    }
  }

  core::Result<void> mark_sent(std::int64_t id, std::int64_t now_ms) override {
    const std::scoped_lock lock(mutex_);
    core::Statement s(db_,
                      "UPDATE notify_outbox SET state = 'sent', attempts = attempts + 1, last_error = '', "
                      "sent_at_ms = ?2 WHERE id = ?1");
    return s.run_with(id, now_ms);
  }

  core::Result<void> mark_attempt(std::int64_t id, std::string_view error, std::int64_t next_at_ms,
                                  bool give_up) override {
    const std::scoped_lock lock(mutex_);
    core::Statement s(db_,
                      "UPDATE notify_outbox SET state = ?4, attempts = attempts + 1, last_error = ?2, "
                      "next_at_ms = ?3 WHERE id = ?1 AND state = 'pending'");
    return s.run_with(id, error, next_at_ms, give_up ? "failed" : "pending");
  }

  core::Result<std::vector<Message>> list(std::optional<MessageState> state, std::optional<std::int64_t> before_id,
                                          std::size_t limit) override {
    const std::scoped_lock lock(mutex_);
    const std::string sql = fmt::format(
        "SELECT {} FROM notify_outbox WHERE (?1 IS NULL OR state = ?1) AND (?2 IS NULL OR id < ?2) "
        "ORDER BY id DESC LIMIT ?3",
        kColumns);
    core::Statement s(db_, sql.c_str());
    std::optional<std::string> state_word;
    if (state) state_word = std::string(word(*state));
    s.bind_all(state_word, before_id, static_cast<std::int64_t>(limit));
    return read_all(s);
  }

  core::Result<bool> retry(std::int64_t id, std::int64_t now_ms) override {
    const std::scoped_lock lock(mutex_);
    core::Statement s(db_,
                      "UPDATE notify_outbox SET state = 'pending', next_at_ms = ?2 WHERE id = ?1 AND state <> 'sent'");
    if (auto ok = s.run_with(id, now_ms); !ok) return core::fail(std::move(ok.error()));
    return db_.changes() > 0;
  }

  std::uint64_t dropped() const override {
    const std::scoped_lock lock(mutex_);
    return dropped_;
  }

 private:
  // mutex_ held, inside the transaction of add().
  core::Result<std::size_t> drop_oldest_waiting() {
    core::Statement count(db_, "SELECT COUNT(*) FROM notify_outbox WHERE state = 'pending'");
    auto row = count.step();
    if (!row) return core::fail(std::move(row.error()));
    const auto waiting = static_cast<std::size_t>(count.integer(0));
    if (waiting <= max_waiting_) return std::size_t{0};
    const auto excess = static_cast<std::int64_t>(waiting - max_waiting_);
    core::Statement drop(db_,
                         "DELETE FROM notify_outbox WHERE id IN (SELECT id FROM notify_outbox WHERE state = 'pending' "
                         "ORDER BY id LIMIT ?1)");
    if (auto ok = drop.run_with(excess); !ok) return core::fail(std::move(ok.error()));
    return static_cast<std::size_t>(excess);
  }

  mutable std::mutex mutex_;
  core::Db db_;  // guarded by mutex_
  const std::size_t max_waiting_;
  std::uint64_t dropped_ = 0;  // guarded by mutex_
};

}  // namespace

core::Result<std::unique_ptr<Outbox>> open_outbox(const std::string& path, std::size_t max_waiting) {
  auto db = core::Db::open(path, core::OpenMode::kReadWriteCreate);
  if (!db) return core::fail(std::move(db.error()));
  if (auto ok = db->apply_schema(kSchema); !ok) return core::fail(std::move(ok.error()));
  return std::unique_ptr<Outbox>(std::make_unique<SqliteOutbox>(std::move(*db), max_waiting));
}

}  // namespace vexa::server::notify
