/*
 * Keeps chat sessions and their messages in one SQLite database. open_session_store() makes the
 * folder and hands over to open_session_database(), which opens the connection, brings the tables
 * up to date and only then builds the store around it. The store's methods share that one
 * connection and the clock. A turn gets its session from ensure_session(), adds to it with
 * append_message() and reads it back through history_for_model(). Step, card and widget lists
 * travel as JSON text through the read and write functions of store.hpp.
 */
#include "vexa-agent/src/session_store.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/sqlite_db.hpp"

namespace vexa::agent::store {

namespace {

namespace json = core::json;

// Run after the store kit's pragmas (core::Db::apply_schema).
constexpr const char* kSchema =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS agent_sessions ("
    " id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS agent_messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL REFERENCES agent_sessions(id) ON DELETE CASCADE,"
    " role TEXT NOT NULL, content TEXT NOT NULL,"
    " tool_steps_json TEXT NOT NULL DEFAULT '[]', plan_cards_json TEXT NOT NULL DEFAULT '[]',"
    " widgets_json TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_agent_messages_session ON agent_messages(session_id, id);";

// Fixed width with the largest unit first, so sorting the stored text sorts by the clock reading.
// It stops at whole seconds, so sessions touched within the same second tie and the queries need
// rowid as a second key.
constexpr const char* kTimePattern = "%Y-%m-%d %H:%M:%S";
// Consecutive microseconds tried for the id of one creation; more than a
// few only while a clock stands still.
constexpr int kIdAttempts = 1000;

using core::Statement;

// The row's error: the first column of a wrong storage class.
std::optional<core::Error> row_error(const Statement& s) {
  // Callers read a row's columns first and ask here afterwards, before the values leave the store.
  if (!s.row_fault()) return std::nullopt;
  return core::Error(fmt::format("列 {} 的类型不对", s.row_fault()->column), core::ErrorKind::kInternal);
}

// Reads by position: a SELECT that feeds this must give id, title, created_at, updated_at and the
// message count in that order, as list_sessions() and find_and_retitle() do.
SessionSummary read_summary(Statement& s) {
  SessionSummary out;
  out.id = s.text(0);
  out.title = s.text(1);
  out.created_at = s.text(2);
  out.updated_at = s.text(3);
  out.message_count = s.integer(4);
  return out;
}

// Lets one damaged JSON column cost only its own list; the rest of the message is still returned.
template <typename T>
std::vector<T> list_or_empty(std::optional<std::vector<T>> list) {
  return list ? std::move(*list) : std::vector<T>{};
}

// The positions follow the SELECT in get_session(). Bad JSON is absorbed here as an empty list,
// while a wrong column type is left for the caller's row_error() check.
StoredMessage read_message(Statement& s) {
  StoredMessage m;
  m.id = s.integer(0);
  m.role = s.text(1);
  m.content = s.text(2);
  m.tool_steps = list_or_empty(read_tool_steps(s.text(3)));
  m.plan_cards = list_or_empty(read_plan_cards(s.text(4)));
  m.widgets = list_or_empty(read_widgets(s.text(5)));
  m.created_at = s.text(6);
  return m;
}

// Text of nothing but Unicode white space counts as blank, the same as empty text.
bool is_blank(std::string_view text) { return core::trim_unicode(text).empty(); }

// The number behind a session id: 1.5 seconds after the epoch gives 1500000. Anything finer than a
// microsecond is cut off, so two close readings can give the same number.
std::int64_t micros_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class SqliteSessionStore final : public SessionStore {
 public:
  SqliteSessionStore(core::Db db, SessionClock now) : now_(std::move(now)), db_(std::move(db)) {}

  core::Result<SessionSummary> create_session(std::string_view title_text) override {
    // Read once, so that the id, created_at and updated_at all come from the same instant.
    const auto now = now_();
    const std::string time = core::format_local(now, kTimePattern);
    std::int64_t micros = micros_since_epoch(now);
    SessionSummary out{
        .id = {}, .title = session_title(title_text), .message_count = 0, .created_at = time, .updated_at = time};
    // Only a clash on the primary key is worth another try; another failure ends the call at once.
    // If "s-1700000000000000" is taken, the next try is "s-1700000000000001". The stored times
    // stay those of the first reading.
    for (int attempt = 0;; ++attempt, ++micros) {
      out.id = fmt::format("s-{}", micros);
      Statement insert(db_, "INSERT INTO agent_sessions (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
      insert.bind(1, out.id).bind(2, out.title).bind(3, time).bind(4, time);
      auto done = insert.run();
      if (done) break;
      // A creation in the same microsecond as another takes the next one.
      if (!db_.primary_key_clash() || attempt + 1 >= kIdAttempts) {
        return core::fail(std::move(done.error()));
      }
    }
    // Runs after the insert, so the new session counts towards the limit: with 30 stored before,
    // there are now 31 and the one sorted last goes. Its messages follow through ON DELETE
    // CASCADE, which SQLite honours only while foreign_keys is on for the connection, as kSchema
    // sets it.
    Statement prune(db_,
                    "DELETE FROM agent_sessions WHERE id NOT IN ("
                    " SELECT id FROM agent_sessions ORDER BY updated_at DESC, rowid DESC LIMIT ?1)");
    prune.bind(1, kSessionLimit);
    if (auto st = prune.run(); !st) return core::fail(std::move(st.error()));
    return out;
  }

  core::Result<SessionSummary> ensure_session(std::optional<std::string_view> id, std::string_view question) override {
    // An absent id and a blank one both become an empty view, so a single test below sends them to
    // create_session().
    const std::string_view wanted = id ? core::trim_unicode(*id) : std::string_view{};
    if (!wanted.empty()) {
      if (auto found = find_and_retitle(wanted, question)) return std::move(*found);
    }
    return create_session(question);
  }

  core::Result<std::vector<SessionSummary>> list_sessions() override {
    // The count is a subquery per session, so a session without messages is still listed, with 0.
    // The sort order is the one create_session() prunes by, so what is shown and what is kept
    // agree.
    Statement s(db_,
                "SELECT s.id, s.title, s.created_at, s.updated_at,"
                " (SELECT COUNT(*) FROM agent_messages m WHERE m.session_id = s.id)"
                " FROM agent_sessions s ORDER BY s.updated_at DESC, s.rowid DESC LIMIT ?1");
    s.bind(1, kSessionLimit);
    std::vector<SessionSummary> out;
    for (;;) {
      // A step has three outcomes: an error, no further row (the list is complete), or a row to
      // read.
      auto row = s.step();
      if (!row) return core::fail(std::move(row.error()));
      if (!*row) return out;
      out.push_back(read_summary(s));
      if (auto e = row_error(s)) return core::fail(std::move(*e));
    }
  }

  core::Result<std::optional<SessionDetail>> get_session(std::string_view id) override {
    // The session row is read on its own first, which tells an unknown id (no value) from a
    // session that has no messages yet (a value with an empty list).
    Statement head(db_, "SELECT id, title, created_at, updated_at FROM agent_sessions WHERE id = ?1");
    head.bind(1, id);
    auto row = head.step();
    if (!row) return core::fail(std::move(row.error()));
    if (!*row) return std::optional<SessionDetail>{};
    SessionDetail out{.id = head.text(0),
                      .title = head.text(1),
                      .created_at = head.text(2),
                      .updated_at = head.text(3),
                      .messages = {}};
    if (auto e = row_error(head)) return core::fail(std::move(*e));
    // The index on (session_id, id) serves both the filter and the order. Ids come from
    // AUTOINCREMENT, so ascending id is the order of appending.
    Statement s(db_,
                "SELECT id, role, content, tool_steps_json, plan_cards_json, widgets_json, created_at"
                " FROM agent_messages WHERE session_id = ?1 ORDER BY id ASC");
    s.bind(1, id);
    for (;;) {
      auto more = s.step();
      if (!more) return core::fail(std::move(more.error()));
      if (!*more) return std::optional<SessionDetail>(std::move(out));
      out.messages.push_back(read_message(s));
      if (auto e = row_error(s)) return core::fail(std::move(*e));
    }
  }

  core::Result<std::int64_t> append_message(std::string_view session_id, std::string_view role,
                                            std::string_view content, const std::vector<ToolStepRecord>& tool_steps,
                                            const std::vector<PlanCardRecord>& plan_cards,
                                            const std::vector<WidgetCardRecord>& widgets) override {
    // One time text serves the message's created_at and the session's updated_at, so the two are
    // equal after an append.
    const std::string time = core::format_local(now_(), kTimePattern);
    const std::string steps_text = write_tool_steps(tool_steps);
    const std::string cards_text = write_plan_cards(plan_cards);
    const std::string widgets_text = write_widgets(widgets);
    Statement insert(db_,
                     "INSERT INTO agent_messages (session_id, role, content, tool_steps_json, plan_cards_json,"
                     " widgets_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, session_id).bind(2, role).bind(3, content).bind(4, steps_text).bind(5, cards_text);
    insert.bind(6, widgets_text).bind(7, time);
    if (auto st = insert.run(); !st) return core::fail(std::move(st.error()));
    // Taken straight after the insert, since the connection reports only its latest inserted row;
    // another insert in between would change the answer.
    const std::int64_t id = db_.last_insert_rowid();
    // Moves the session to the front of list_sessions() and away from the end that
    // create_session() prunes.
    Statement touch(db_, "UPDATE agent_sessions SET updated_at = ?1 WHERE id = ?2");
    touch.bind(1, time).bind(2, session_id);
    if (auto st = touch.run(); !st) return core::fail(std::move(st.error()));
    return id;
  }

  core::Result<bool> delete_session(std::string_view id) override {
    Statement s(db_, "DELETE FROM agent_sessions WHERE id = ?1");
    s.bind(1, id);
    if (auto st = s.run(); !st) return core::fail(std::move(st.error()));
    // SQLite counts only the rows the DELETE itself removed, not the messages removed by the
    // cascade, so this says whether the session existed.
    return db_.changes() > 0;
  }

  core::Result<std::vector<model::ChatMessage>> history_for_model(std::string_view session_id,
                                                                  std::size_t count) override {
    auto detail = get_session(session_id);
    if (!detail) return core::fail(std::move(detail.error()));
    std::vector<model::ChatMessage> out;
    if (!*detail) return out;
    const std::vector<StoredMessage>& messages = (*detail)->messages;
    // Comparing before subtracting keeps the unsigned difference from wrapping. With 12 messages
    // and a count of 10 it starts at index 2; with 5 messages it starts at 0.
    const std::size_t first = messages.size() > count ? messages.size() - count : 0;
    for (std::size_t i = first; i < messages.size(); ++i) {
      const StoredMessage& m = messages[i];
      // Filtering comes after the window is cut, so a skipped message is not replaced by an older
      // one and the result may hold fewer than `count`.
      if ((m.role != "user" && m.role != "assistant") || is_blank(m.content)) continue;
      json::Object message;
      message.insert_or_assign("role", json::Value(m.role));
      message.insert_or_assign("content", json::Value(m.content));
      out.emplace_back(std::move(message));
    }
    return out;
  }

  core::Result<void> set_plan_card_status(std::string_view plan_id, std::string_view status,
                                          std::string_view result_text) override {
    // The LIKE only narrows the rows (its wildcards are not escaped and it
    // ignores ASCII case); the cards are then matched exactly. The id is
    // quoted as the list writer quotes it, so an id holding a quotation mark
    // or a backslash is found too.
    std::string pattern = "%";
    // For the id a_1 the pattern is %"a_1"%, which also matches a row holding "ab1", because _
    // stands for any one character; restatus() then finds no equal plan_id and the row is not
    // written.
    json::append_quoted(pattern, plan_id);
    pattern += '%';
    // Matches are gathered first and the SELECT is closed at the end of the block, so the updates
    // below never change the table under an open read.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      Statement s(db_, "SELECT id, plan_cards_json FROM agent_messages WHERE plan_cards_json LIKE ?1");
      s.bind(1, pattern);
      for (;;) {
        auto more = s.step();
        if (!more) return core::fail(std::move(more.error()));
        if (!*more) break;
        rows.emplace_back(s.integer(0), s.text(1));
        // The columns have to be read before a wrong type shows, so the row is added first and
        // taken out again. Such a row is skipped and does not fail the call.
        if (s.row_fault()) rows.pop_back();
      }
    }
    for (const auto& [id, text] : rows) {
      auto cards = read_plan_cards(text);
      // An unreadable list must not be written back, as that would replace the stored text; a list
      // without a changed card needs no write.
      if (!cards || !restatus(*cards, plan_id, status, result_text)) continue;
      const std::string rewritten = write_plan_cards(*cards);
      Statement update(db_, "UPDATE agent_messages SET plan_cards_json = ?1 WHERE id = ?2");
      update.bind(1, rewritten).bind(2, id);
      if (auto st = update.run(); !st) return core::fail(std::move(st.error()));
    }
    return {};
  }

 private:
  // Whether a card changed. An applied card keeps its status: its plan's
  // change was made, whatever a later cancel or apply says.
  static bool restatus(std::vector<PlanCardRecord>& cards, std::string_view plan_id, std::string_view status,
                       std::string_view result_text) {
    // Goes through all cards without stopping at the first match, so repeated cards of one plan
    // within a message stay in step.
    bool changed = false;
    for (PlanCardRecord& card : cards) {
      if (card.plan_id != plan_id || card.status == kCardApplied) continue;
      card.status = status;
      card.result_text = result_text;
      changed = true;
    }
    return changed;
  }

  // The stored session of `id`, retitled as ensure_session() says; none when
  // it is unknown or cannot be read.
  std::optional<SessionSummary> find_and_retitle(std::string_view id, std::string_view question) {
    Statement s(db_,
                "SELECT id, title, created_at, updated_at,"
                " (SELECT COUNT(*) FROM agent_messages WHERE session_id = agent_sessions.id)"
                " FROM agent_sessions WHERE id = ?1");
    s.bind(1, id);
    auto row = s.step();
    // An error and an unknown id give the same answer, which lets ensure_session() go on with a
    // new session.
    if (!row || !*row) return std::nullopt;
    SessionSummary found = read_summary(s);
    if (s.row_fault()) return std::nullopt;
    // A title made from an earlier question is kept. The retitle leaves updated_at alone, so it
    // does not move the session in the list.
    if ((found.title.empty() || found.title == kDefaultTitle) && !is_blank(question)) {
      found.title = session_title(question);
      Statement retitle(db_, "UPDATE agent_sessions SET title = ?1 WHERE id = ?2");
      retitle.bind(1, found.title).bind(2, found.id);
      (void)retitle.run();  // a failed retitle still answers with the new title
    }
    return found;
  }

  // constant after construction
  SessionClock now_;
  // Every statement above is prepared on this connection. Its changes(), last_insert_rowid() and
  // primary_key_clash() speak of recent work on it, so they are asked right after the run they
  // concern.
  core::Db db_;
};

}  // namespace

// White space is only remembered when met and written when a further character follows, which
// trims both ends and joins runs: "  a  b " becomes "a b". A written space counts as a character.
std::string session_title(std::string_view text) {
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    std::size_t n = core::decode_utf8(text, pos, c);
    const bool space = n != 0 && core::is_unicode_white_space(c);
    if (n == 0) n = 1;  // a stray byte counts as one character
    if (space) {
      pending_space = !joined.empty();
      pos += n;
      continue;
    }
    if (pending_space) {
      // Exactly 24 characters followed only by white space stay without "…"; it is added once
      // another visible character turns up. Here the waiting space is dropped, so "…" follows the
      // 24th character directly.
      if (chars == kTitleLength) return joined + "…";
      joined += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars == kTitleLength) return joined + "…";
    joined.append(text.substr(pos, n));
    ++chars;
    pos += n;
  }
  return joined.empty() ? std::string(kDefaultTitle) : joined;
}

std::filesystem::path session_database_path(const std::filesystem::path& data_dir) {
  return data_dir / kSessionFileName;
}

core::Result<std::unique_ptr<SessionStore>> open_session_database(const std::string& path,
                                                                  SessionStoreOptions options) {
  // The mode creates a missing file, but a missing folder is an error here; open_session_store()
  // makes the folder beforehand.
  auto db = core::Db::open(path, core::OpenMode::kReadWriteCreate);
  if (!db)
    return core::fail(
        core::Error(fmt::format("打开智能体会话库失败：{}", path), core::ErrorKind::kInternal).caused_by(db.error()));
  if (auto st = db->apply_schema(kSchema); !st) return core::fail(std::move(st.error()));
  // Must follow the schema: CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an
  // older one gets the column here. SQLite accepts a new NOT NULL column only with a default that
  // is not null, and '[]' makes old rows read as having no widgets.
  if (auto st =
          db->add_column_if_missing("agent_messages", "widgets_json",
                                    "ALTER TABLE agent_messages ADD COLUMN widgets_json TEXT NOT NULL DEFAULT '[]'");
      !st) {
    return core::fail(std::move(st.error()));
  }
  // Calling an empty std::function throws, so the gap is filled before the store is built and its
  // methods need no check.
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  return std::unique_ptr<SessionStore>(std::make_unique<SqliteSessionStore>(std::move(*db), std::move(options.now)));
}

core::Result<std::unique_ptr<SessionStore>> open_session_store(const std::filesystem::path& data_dir,
                                                               SessionStoreOptions options) {
  std::error_code ec;
  // A folder that already exists is no error, and failures arrive in `ec` rather than as an
  // exception.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  std::filesystem::path path = session_database_path(data_dir);
  // If the absolute form cannot be worked out, the path is used as it was given; this step does
  // not fail the opening.
  if (auto full = std::filesystem::absolute(path, ec); !ec) path = std::move(full);
  return open_session_database(path.string(), std::move(options));
}

}  // namespace vexa::agent::store
