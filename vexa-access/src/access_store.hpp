#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-access/src/role.hpp"
#include "vexa-core/src/error.hpp"

// The access store: users, API tokens and browser sessions in
// `<data>/data/access.sqlite`, on the store kit. Secrets are kept only as
// their digests (secret_digest), passwords only as Argon2id hashes. Each
// change is one transaction: a process killed in the middle leaves the old
// state or the new one. Not thread-safe: the owner serialises every call
// (core::StoreSection); every call blocks.
namespace vexa::access {

inline constexpr std::string_view kStoreFile = "access.sqlite";

// Where the store of `data_dir` lives.
std::filesystem::path access_store_path(const std::filesystem::path& data_dir);

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string display_name;
  Role role = Role::kViewer;
  std::string password_hash;  // empty in listings
  bool disabled = false;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> last_login_ms;
};

struct Token {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::kViewer;
  std::string digest;  // empty in listings
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> expires_at_ms;
  std::optional<std::int64_t> revoked_at_ms;
  std::optional<std::int64_t> last_used_ms;
};

struct Session {
  std::int64_t id = 0;
  std::string digest;
  std::int64_t user_id = 0;
  std::int64_t created_at_ms = 0;
  std::int64_t last_seen_ms = 0;
};

// A change of one user; the members set are changed.
struct UserChange {
  std::optional<std::string> display_name;
  std::optional<Role> role;
  std::optional<bool> disabled;

  static UserChange set_display_name(std::string name) {
    UserChange c;
    c.display_name = std::move(name);
    return c;
  }
  static UserChange set_role(Role role) {
    UserChange c;
    c.role = role;
    return c;
  }
  static UserChange set_disabled(bool disabled) {
    UserChange c;
    c.disabled = disabled;
    return c;
  }
};

// The last-use times that the server keeps in memory, written in one go.
struct UseTimes {
  std::vector<std::pair<std::int64_t, std::int64_t>> sessions;  // id, last_seen_ms
  std::vector<std::pair<std::int64_t, std::int64_t>> tokens;    // id, last_used_ms
};

class AccessStore {
 public:
  virtual ~AccessStore() = default;

  // Errors of every call: the database's (kInternal); the ones named here.
  // kConflict "用户「<name>」已存在".
  virtual core::Result<User> add_user(const User& user) = 0;
  virtual core::Result<std::optional<User>> find_user(std::string_view name) = 0;
  virtual core::Result<std::vector<User>> list_users() = 0;
  // kNotFound "找不到用户：<name>" for the calls that name a user. Disabling
  // a user ends all of their sessions in the same transaction.
  virtual core::Result<User> change_user(std::string_view name, const UserChange& change) = 0;
  // Replaces the hash and ends every session of the user but `keep` (a
  // session id; none ends all).
  virtual core::Result<void> set_password(std::string_view name, std::string_view hash,
                                          std::optional<std::int64_t> keep) = 0;
  // Deletes the user and their sessions.
  virtual core::Result<void> delete_user(std::string_view name) = 0;
  virtual core::Result<void> note_sign_in(std::int64_t user_id, std::int64_t now_ms) = 0;
  // How many users with the admin role are not disabled.
  virtual core::Result<std::int64_t> enabled_admins() = 0;

  virtual core::Result<Token> add_token(const Token& token) = 0;
  virtual core::Result<std::vector<Token>> list_tokens() = 0;
  // kNotFound "找不到令牌：<id>"; a token revoked before keeps its first time.
  virtual core::Result<Token> revoke_token(std::int64_t id, std::int64_t now_ms) = 0;

  virtual core::Result<Session> add_session(const Session& session) = 0;
  virtual core::Result<std::vector<Session>> list_sessions() = 0;
  virtual core::Result<void> delete_session(std::int64_t id) = 0;
  // Deletes the sessions last seen before `before_ms`; how many.
  virtual core::Result<std::int64_t> delete_sessions_seen_before(std::int64_t before_ms) = 0;

  virtual core::Result<void> write_use_times(const UseTimes& times) = 0;
  // Changes whenever another connection committed (PRAGMA data_version).
  virtual core::Result<std::int64_t> data_version() = 0;
};

// Opens (creating it and its folder when missing) the store at `path`.
core::Result<std::unique_ptr<AccessStore>> open_access_store(const std::filesystem::path& path);
// The store at `path`, opened (and created) on the first change: until
// then the file stays absent and every read answers as an empty store
// would, so that a data root whose access was never set up gains no file.
std::unique_ptr<AccessStore> lazy_access_store(const std::filesystem::path& path);
// A private store in memory (tests).
core::Result<std::unique_ptr<AccessStore>> open_access_store_in_memory();

}  // namespace vexa::access
