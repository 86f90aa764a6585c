#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/store.hpp"
#include "vexa-core/src/error.hpp"

// The chat session database <data>/agent-sessions.sqlite: the sessions and
// their messages, with the message records as JSON lists.
namespace vexa::agent::store {

inline constexpr std::string_view kSessionFileName = "agent-sessions.sqlite";
// The newest sessions kept by create_session() and shown by list_sessions().
inline constexpr std::int64_t kSessionLimit = 30;
inline constexpr std::string_view kDefaultTitle = "新对话";
// Characters of a title before "…" is put after it.
inline constexpr std::size_t kTitleLength = 24;

struct SessionSummary {
  std::string id;  // "s-" and the microseconds since 1970 at creation
  std::string title;
  std::int64_t message_count = 0;
  std::string created_at;  // local time, "%Y-%m-%d %H:%M:%S"
  std::string updated_at;  // creation or the last appended message
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

struct StoredMessage {
  std::int64_t id = 0;  // ascending in the order of the conversation
  std::string role;     // "user" or "assistant"
  std::string content;
  std::vector<ToolStepRecord> tool_steps;
  std::vector<PlanCardRecord> plan_cards;
  std::vector<WidgetCardRecord> widgets;
  std::string created_at;
};

struct SessionDetail {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::vector<StoredMessage> messages;  // ascending id
};

// `text` with its runs of Unicode white space made one space and trimmed;
// kDefaultTitle when nothing is left; past kTitleLength characters (scalar
// values) its first kTitleLength followed by "…".
std::string session_title(std::string_view text);

// The store over one connection. Every call blocks on the database: run it
// on the blocking pool behind the store's lock (AgentService::sessions),
// never on an I/O thread, and never two at once (the connection has no mutex
// of its own). Errors
// carry the database's message (or the JSON writer's); every statement binds
// its values.
class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // A new session titled by session_title(title_text), then every session
  // but the kSessionLimit newest by updated_at (ties: the later insertion
  // stays) deleted with its messages. Two creations in one microsecond get
  // the ids of consecutive microseconds.
  virtual core::Result<SessionSummary> create_session(std::string_view title_text) = 0;
  // The session of a turn: the stored session of the trimmed `id`, retitled
  // from a non-blank `question` while its title is empty or kDefaultTitle
  // (a failed retitle is ignored); a new session titled from the question
  // when the id is absent, blank, unknown or its lookup fails.
  virtual core::Result<SessionSummary> ensure_session(std::optional<std::string_view> id,
                                                      std::string_view question) = 0;
  // At most kSessionLimit sessions, newest updated_at first (ties: the later
  // insertion first).
  virtual core::Result<std::vector<SessionSummary>> list_sessions() = 0;
  // The session of exactly `id` with its messages; none for an unknown id. A
  // JSON column that cannot be read gives an empty list; a column of the
  // wrong SQL type fails the call.
  virtual core::Result<std::optional<SessionDetail>> get_session(std::string_view id) = 0;
  // Stores a message and moves the session's updated_at to now; the new
  // message's id. An unknown session fails on the foreign key and stores
  // nothing.
  virtual core::Result<std::int64_t> append_message(std::string_view session_id, std::string_view role,
                                                    std::string_view content,
                                                    const std::vector<ToolStepRecord>& tool_steps,
                                                    const std::vector<PlanCardRecord>& plan_cards,
                                                    const std::vector<WidgetCardRecord>& widgets) = 0;
  // Deletes the session with its messages; false when no session has the id.
  virtual core::Result<bool> delete_session(std::string_view id) = 0;
  // Of the last `count` messages, in order, those of role "user" or
  // "assistant" with content that is not blank, as {"role", "content"}
  // objects; empty for an unknown session.
  virtual core::Result<std::vector<model::ChatMessage>> history_for_model(std::string_view session_id,
                                                                          std::size_t count) = 0;
  // Sets status and result text of every stored card whose plan_id equals
  // `plan_id` exactly, except cards that read "applied", which stay as they
  // are: the change of an applied plan was made. Messages whose card list
  // cannot be read are left alone; no matching card is no error.
  virtual core::Result<void> set_plan_card_status(std::string_view plan_id, std::string_view status,
                                                  std::string_view result_text) = 0;
};

// Where the store takes the time from: ids, created_at and updated_at.
using SessionClock = std::function<std::chrono::system_clock::time_point()>;

struct SessionStoreOptions {
  SessionClock now;  // none: the system clock
};

// <data_dir>/agent-sessions.sqlite.
std::filesystem::path session_database_path(const std::filesystem::path& data_dir);

// Creates `data_dir` and its parents, then opens the store on
// session_database_path(data_dir). Errors: the file system's message when
// the folder cannot be made; "打开智能体会话库失败：{path}" (the database's
// message as cause) when the file cannot be opened; the database's message
// when the schema or the migration fails. No fallback.
core::Result<std::unique_ptr<SessionStore>> open_session_store(const std::filesystem::path& data_dir,
                                                               SessionStoreOptions options = {});

// The same on the database at `path` exactly (":memory:" for a private one),
// creating the file but no folder. The schema is made and a file without
// `widgets_json` gets the column.
core::Result<std::unique_ptr<SessionStore>> open_session_database(const std::string& path,
                                                                  SessionStoreOptions options = {});

}  // namespace vexa::agent::store
