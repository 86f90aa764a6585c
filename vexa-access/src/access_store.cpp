#include "vexa-access/src/access_store.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/sqlite_db.hpp"

namespace vexa::access {

namespace {

using core::Statement;

// Run after the store kit's pragmas (core::Db::apply_schema).
constexpr const char* kSchema =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS access_users ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,"
    " role TEXT NOT NULL, password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0,"
    " created_at_ms INTEGER NOT NULL, last_login_ms INTEGER);"
    "CREATE TABLE IF NOT EXISTS access_tokens ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, role TEXT NOT NULL, digest TEXT NOT NULL UNIQUE,"
    " created_at_ms INTEGER NOT NULL, expires_at_ms INTEGER, revoked_at_ms INTEGER, last_used_ms INTEGER);"
    "CREATE TABLE IF NOT EXISTS access_sessions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, digest TEXT NOT NULL UNIQUE,"
    " user_id INTEGER NOT NULL REFERENCES access_users(id) ON DELETE CASCADE,"
    " created_at_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_access_sessions_user ON access_sessions(user_id);";

constexpr const char* kUserColumns =
    "id, name, display_name, role, password_hash, disabled, created_at_ms, last_login_ms";
constexpr const char* kTokenColumns =
    "id, name, role, digest, created_at_ms, expires_at_ms, revoked_at_ms, last_used_ms";

core::Error row_error(const Statement& s) {
  return core::Error(fmt::format("访问库的列 {} 不可读", s.row_fault()->column), core::ErrorKind::kInternal);
}

Role role_at(Statement& s, int col) { return parse_role(s.text(col)).value_or(Role::kViewer); }

std::optional<std::int64_t> optional_integer(Statement& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return s.integer(col);
}

User read_user(Statement& s) {
  User u;
  u.id = s.integer(0);
  u.name = s.utf8_text(1);
  u.display_name = s.utf8_text(2);
  u.role = role_at(s, 3);
  u.password_hash = s.text(4);
  u.disabled = s.boolean(5);
  u.created_at_ms = s.integer(6);
  u.last_login_ms = optional_integer(s, 7);
  return u;
}

Token read_token(Statement& s) {
  Token t;
  t.id = s.integer(0);
  t.name = s.utf8_text(1);
  t.role = role_at(s, 2);
  t.digest = s.text(3);
  t.created_at_ms = s.integer(4);
  t.expires_at_ms = optional_integer(s, 5);
  t.revoked_at_ms = optional_integer(s, 6);
  t.last_used_ms = optional_integer(s, 7);
  return t;
}

// Every row of `s` read by `read`.
template <typename T, typename Read>
core::Result<std::vector<T>> all_rows(Statement& s, Read read) {
  std::vector<T> out;
  while (true) {
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    if (!*row) return out;
    out.push_back(read(s));
    if (s.row_fault()) return core::fail(row_error(s));
  }
}

core::Error no_user(std::string_view name) {
  return core::Error(fmt::format("找不到用户：{}", name), core::ErrorKind::kNotFound);
}

class SqliteAccessStore final : public AccessStore {
 public:
  explicit SqliteAccessStore(core::Db db) : db_(std::move(db)) {}

  core::Result<User> add_user(const User& user) override {
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    auto existing = find_user(user.name);
    if (!existing) return core::fail(std::move(existing.error()));
    if (*existing)
      return core::fail(core::Error(fmt::format("用户「{}」已存在", user.name), core::ErrorKind::kConflict));
    Statement s(db_,
                "INSERT INTO access_users (name, display_name, role, password_hash, disabled, created_at_ms)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind_all(user.name, user.display_name, role_name(user.role), user.password_hash, user.disabled,
               user.created_at_ms);
    if (auto done = s.run(); !done) return core::fail(std::move(done.error()));
    User out = user;
    out.id = db_.last_insert_rowid();
    if (auto done = tx->commit(); !done) return core::fail(std::move(done.error()));
    return out;
  }

  core::Result<std::optional<User>> find_user(std::string_view name) override {
    Statement s(db_, fmt::format("SELECT {} FROM access_users WHERE name = ?1", kUserColumns).c_str());
    s.bind(1, name);
    auto rows = all_rows<User>(s, read_user);
    if (!rows) return core::fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<User>();
    return std::optional<User>(std::move(rows->front()));
  }

  core::Result<std::vector<User>> list_users() override {
    Statement s(db_, fmt::format("SELECT {} FROM access_users ORDER BY name", kUserColumns).c_str());
    auto rows = all_rows<User>(s, read_user);
    if (rows) {
      for (User& u : *rows) u.password_hash.clear();
    }
    return rows;
  }

  core::Result<User> change_user(std::string_view name, const UserChange& change) override {
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    auto found = find_user(name);
    if (!found) return core::fail(std::move(found.error()));
    if (!*found) return core::fail(no_user(name));
    User user = std::move(**found);
    if (change.display_name) user.display_name = *change.display_name;
    if (change.role) user.role = *change.role;
    if (change.disabled) user.disabled = *change.disabled;
    Statement s(db_, "UPDATE access_users SET display_name = ?2, role = ?3, disabled = ?4 WHERE id = ?1");
    if (auto done = s.run_with(user.id, user.display_name, role_name(user.role), user.disabled); !done)
      return core::fail(std::move(done.error()));
    if (user.disabled) {
      Statement end(db_, "DELETE FROM access_sessions WHERE user_id = ?1");
      if (auto done = end.run_with(user.id); !done) return core::fail(std::move(done.error()));
    }
    if (auto done = tx->commit(); !done) return core::fail(std::move(done.error()));
    user.password_hash.clear();
    return user;
  }

  core::Result<void> set_password(std::string_view name, std::string_view hash,
                                  std::optional<std::int64_t> keep) override {
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    Statement s(db_, "UPDATE access_users SET password_hash = ?2 WHERE name = ?1");
    if (auto done = s.run_with(name, hash); !done) return core::fail(std::move(done.error()));
    if (db_.changes() == 0) return core::fail(no_user(name));
    Statement end(db_,
                  "DELETE FROM access_sessions WHERE user_id = (SELECT id FROM access_users WHERE name = ?1)"
                  " AND id IS NOT ?2");
    if (auto done = end.run_with(name, keep); !done) return core::fail(std::move(done.error()));
    return tx->commit();
  }

  core::Result<void> delete_user(std::string_view name) override {
    Statement s(db_, "DELETE FROM access_users WHERE name = ?1");
    if (auto done = s.run_with(name); !done) return core::fail(std::move(done.error()));
    if (db_.changes() == 0) return core::fail(no_user(name));
    return {};
  }

  core::Result<void> note_sign_in(std::int64_t user_id, std::int64_t now_ms) override {
    Statement s(db_, "UPDATE access_users SET last_login_ms = ?2 WHERE id = ?1");
    return s.run_with(user_id, now_ms);
  }

  core::Result<std::int64_t> enabled_admins() override {
    Statement s(db_, "SELECT COUNT(*) FROM access_users WHERE role = 'admin' AND disabled = 0");
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    return *row ? s.integer(0) : 0;
  }

  core::Result<Token> add_token(const Token& token) override {
    Statement s(db_,
                "INSERT INTO access_tokens (name, role, digest, created_at_ms, expires_at_ms)"
                " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (auto done =
            s.run_with(token.name, role_name(token.role), token.digest, token.created_at_ms, token.expires_at_ms);
        !done)
      return core::fail(std::move(done.error()));
    Token out = token;
    out.id = db_.last_insert_rowid();
    return out;
  }

  core::Result<std::vector<Token>> list_tokens() override {
    Statement s(db_, fmt::format("SELECT {} FROM access_tokens ORDER BY id", kTokenColumns).c_str());
    return all_rows<Token>(s, read_token);
  }

  core::Result<Token> revoke_token(std::int64_t id, std::int64_t now_ms) override {
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    Statement s(db_, "UPDATE access_tokens SET revoked_at_ms = COALESCE(revoked_at_ms, ?2) WHERE id = ?1");
    if (auto done = s.run_with(id, now_ms); !done) return core::fail(std::move(done.error()));
    if (db_.changes() == 0)
      return core::fail(core::Error(fmt::format("找不到令牌：{}", id), core::ErrorKind::kNotFound));
    Statement read(db_, fmt::format("SELECT {} FROM access_tokens WHERE id = ?1", kTokenColumns).c_str());
    read.bind(1, id);
    auto rows = all_rows<Token>(read, read_token);
    if (!rows) return core::fail(std::move(rows.error()));
    if (auto done = tx->commit(); !done) return core::fail(std::move(done.error()));
    return std::move(rows->front());
  }

  core::Result<Session> add_session(const Session& session) override {
    Statement s(db_,
                "INSERT INTO access_sessions (digest, user_id, created_at_ms, last_seen_ms) VALUES (?1, ?2, ?3, ?4)");
    if (auto done = s.run_with(session.digest, session.user_id, session.created_at_ms, session.last_seen_ms); !done)
      return core::fail(std::move(done.error()));
    Session out = session;
    out.id = db_.last_insert_rowid();
    return out;
  }

  core::Result<std::vector<Session>> list_sessions() override {
    Statement s(db_, "SELECT id, digest, user_id, created_at_ms, last_seen_ms FROM access_sessions ORDER BY id");
    return all_rows<Session>(s, [](Statement& r) {
      return Session{r.integer(0), r.text(1), r.integer(2), r.integer(3), r.integer(4)};
    });
  }

  core::Result<void> delete_session(std::int64_t id) override {
    Statement s(db_, "DELETE FROM access_sessions WHERE id = ?1");
    return s.run_with(id);
  }

  core::Result<std::int64_t> delete_sessions_seen_before(std::int64_t before_ms) override {
    Statement s(db_, "DELETE FROM access_sessions WHERE last_seen_ms < ?1");
    if (auto done = s.run_with(before_ms); !done) return core::fail(std::move(done.error()));
    return db_.changes();
  }

  core::Result<void> write_use_times(const UseTimes& times) override {
    if (times.sessions.empty() && times.tokens.empty()) return {};
    auto tx = core::Transaction::begin(db_);
    if (!tx) return core::fail(std::move(tx.error()));
    Statement sessions(db_, "UPDATE access_sessions SET last_seen_ms = MAX(last_seen_ms, ?2) WHERE id = ?1");
    for (const auto& [id, at] : times.sessions) {
      if (auto done = sessions.run_with(id, at); !done) return core::fail(std::move(done.error()));
    }
    Statement tokens(db_, "UPDATE access_tokens SET last_used_ms = MAX(COALESCE(last_used_ms, 0), ?2) WHERE id = ?1");
    for (const auto& [id, at] : times.tokens) {
      if (auto done = tokens.run_with(id, at); !done) return core::fail(std::move(done.error()));
    }
    return tx->commit();
  }

  core::Result<std::int64_t> data_version() override {
    Statement s(db_, "PRAGMA data_version");
    auto row = s.step();
    if (!row) return core::fail(std::move(row.error()));
    return *row ? s.integer(0) : 0;
  }

 private:
  core::Db db_;
};

core::Result<std::unique_ptr<AccessStore>> open_named(const std::string& name) {
  auto db = core::Db::open(name, core::OpenMode::kReadWriteCreate);
  if (!db) return core::fail(std::move(db.error()));
  if (auto st = db->apply_schema(kSchema); !st) return core::fail(std::move(st.error()));
  return std::unique_ptr<AccessStore>(std::make_unique<SqliteAccessStore>(std::move(*db)));
}

// Opens the store at its first change; reads before that see no file.
class LazyAccessStore final : public AccessStore {
 public:
  explicit LazyAccessStore(std::filesystem::path path) : path_(std::move(path)) {}

  core::Result<User> add_user(const User& user) override {
    return with_store([&](AccessStore& s) { return s.add_user(user); });
  }
  core::Result<std::optional<User>> find_user(std::string_view name) override {
    return read_or([&](AccessStore& s) { return s.find_user(name); }, std::optional<User>());
  }
  core::Result<std::vector<User>> list_users() override {
    return read_or([](AccessStore& s) { return s.list_users(); }, std::vector<User>());
  }
  core::Result<User> change_user(std::string_view name, const UserChange& change) override {
    return with_store([&](AccessStore& s) { return s.change_user(name, change); });
  }
  core::Result<void> set_password(std::string_view name, std::string_view hash,
                                  std::optional<std::int64_t> keep) override {
    return with_store([&](AccessStore& s) { return s.set_password(name, hash, keep); });
  }
  core::Result<void> delete_user(std::string_view name) override {
    return with_store([&](AccessStore& s) { return s.delete_user(name); });
  }
  core::Result<void> note_sign_in(std::int64_t user_id, std::int64_t now_ms) override {
    return with_store([&](AccessStore& s) { return s.note_sign_in(user_id, now_ms); });
  }
  core::Result<std::int64_t> enabled_admins() override {
    return read_or([](AccessStore& s) { return s.enabled_admins(); }, std::int64_t{0});
  }
  core::Result<Token> add_token(const Token& token) override {
    return with_store([&](AccessStore& s) { return s.add_token(token); });
  }
  core::Result<std::vector<Token>> list_tokens() override {
    return read_or([](AccessStore& s) { return s.list_tokens(); }, std::vector<Token>());
  }
  core::Result<Token> revoke_token(std::int64_t id, std::int64_t now_ms) override {
    return with_store([&](AccessStore& s) { return s.revoke_token(id, now_ms); });
  }
  core::Result<Session> add_session(const Session& session) override {
    return with_store([&](AccessStore& s) { return s.add_session(session); });
  }
  core::Result<std::vector<Session>> list_sessions() override {
    return read_or([](AccessStore& s) { return s.list_sessions(); }, std::vector<Session>());
  }
  core::Result<void> delete_session(std::int64_t id) override {
    return read_or([&](AccessStore& s) { return s.delete_session(id); });
  }
  core::Result<std::int64_t> delete_sessions_seen_before(std::int64_t before_ms) override {
    return read_or([&](AccessStore& s) { return s.delete_sessions_seen_before(before_ms); }, std::int64_t{0});
  }
  core::Result<void> write_use_times(const UseTimes& times) override {
    return read_or([&](AccessStore& s) { return s.write_use_times(times); });
  }
  core::Result<std::int64_t> data_version() override {
    return read_or([](AccessStore& s) { return s.data_version(); }, std::int64_t{0});
  }

 private:
  // The open store, opening the file when it exists (`create`: also when
  // it does not); none when it is absent and not to be made.
  core::Result<AccessStore*> store(bool create) {
    if (!store_) {
      std::error_code ec;
      if (!create && !std::filesystem::exists(path_, ec)) return nullptr;
      auto opened = open_access_store(path_);
      if (!opened) return core::fail(std::move(opened.error()));
      store_ = std::move(*opened);
    }
    return store_.get();
  }
  template <typename F>
  auto with_store(F fn) -> decltype(fn(std::declval<AccessStore&>())) {
    auto s = store(true);
    if (!s) return core::fail(std::move(s.error()));
    return fn(**s);
  }
  template <typename F, typename T>
  auto read_or(F fn, T empty) -> decltype(fn(std::declval<AccessStore&>())) {
    auto s = store(false);
    if (!s) return core::fail(std::move(s.error()));
    if (*s == nullptr) return empty;
    return fn(**s);
  }
  template <typename F>
  core::Result<void> read_or(F fn) {
    auto s = store(false);
    if (!s) return core::fail(std::move(s.error()));
    if (*s == nullptr) return {};
    return fn(**s);
  }

  const std::filesystem::path path_;
  std::unique_ptr<AccessStore> store_;
};

}  // namespace

std::unique_ptr<AccessStore> lazy_access_store(const std::filesystem::path& path) {
  return std::make_unique<LazyAccessStore>(path);
}

std::filesystem::path access_store_path(const std::filesystem::path& data_dir) {
  return data_dir / "data" / kStoreFile;
}

core::Result<std::unique_ptr<AccessStore>> open_access_store(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  auto store = open_named(path.string());
  if (!store) {
    return core::fail(core::Error(fmt::format("打开访问库 {} 失败", path.string()), core::ErrorKind::kInternal)
                          .caused_by(store.error()));
  }
  return store;
}

core::Result<std::unique_ptr<AccessStore>> open_access_store_in_memory() { return open_named(":memory:"); }

}  // namespace vexa::access
