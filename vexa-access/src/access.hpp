#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-access/src/access_store.hpp"
#include "vexa-access/src/actor.hpp"
#include "vexa-access/src/admin.hpp"
#include "vexa-access/src/lockout.hpp"
#include "vexa-access/src/settings.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/store_section.hpp"

// The access service of a running server: the settings, the store, and in
// memory the live sessions and tokens, so that checking a request's
// credential never waits on the disk. Changes made by this process update
// the memory at once; refresh() (about once a second) takes in what another
// process changed (the command line), writes the last-use times and ends
// idle sessions. Thread-safe.
namespace vexa::access {

// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t system_clock_ms();

inline constexpr std::string_view kLogTarget = "orvanta::access";
inline constexpr std::string_view kWrongSignIn = "用户名或密码错误";

// A sign-in that passed: the user and the session's secret (the cookie's
// value; kept nowhere else).
struct SignIn {
  Actor actor;
  std::string secret;
};

class Access {
 public:
  // Reads `data_dir`'s settings and its store (opened at its first change,
  // see lazy_access_store). Errors: the settings' (a file that is there but
  // unreadable stops the start: it may hold access switched on).
  static core::Result<std::shared_ptr<Access>> open(const std::filesystem::path& data_dir, core::BlockingPool pool,
                                                    Clock clock = {});
  // Over a store already open (tests).
  static std::shared_ptr<Access> over(std::unique_ptr<AccessStore> store, std::filesystem::path data_dir,
                                      AccessSettings settings, core::BlockingPool pool, Clock clock = {});

  Access(std::unique_ptr<AccessStore> store, std::filesystem::path data_dir, AccessSettings settings,
         core::BlockingPool pool, Clock clock);

  // Whether requests need credentials. Never blocks.
  bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
  AccessSettings settings() const;

  // The caller of a bearer token (the whole "vexa_..." text) or of a
  // session cookie's value; none when it is unknown, revoked, expired or
  // idle too long, or its user is disabled. Notes the use. Never blocks.
  std::optional<Actor> find_token(std::string_view secret) const;
  std::optional<Actor> find_session(std::string_view secret) const;

  // Signs `name` in. Errors: kInvalid when access is off; kLockedOut
  // "登录失败次数过多，请 <N> 分钟后再试"; kUnauthorized kWrongSignIn for an
  // unknown, disabled or wrong name or password (the same time for all).
  asio::awaitable<core::Result<SignIn>> sign_in(std::string name, std::string password, std::string address);
  asio::awaitable<void> sign_out(std::int64_t session_id);

  // The operations of admin.hpp on this store; each updates the memory.
  asio::awaitable<core::Result<User>> add_user(NewUser user);
  asio::awaitable<core::Result<std::vector<User>>> list_users();
  asio::awaitable<core::Result<User>> change_user(std::string name, UserChange change);
  asio::awaitable<core::Result<void>> change_password(std::string name, std::string password,
                                                      std::optional<std::int64_t> keep);
  asio::awaitable<core::Result<void>> delete_user(std::string name);
  asio::awaitable<core::Result<NewToken>> add_token(std::string name, Role role, std::optional<std::int64_t> days);
  asio::awaitable<core::Result<std::vector<Token>>> list_tokens();
  asio::awaitable<core::Result<Token>> revoke_token(std::int64_t id);
  asio::awaitable<core::Result<AccessSettings>> set_enabled(bool enabled);

  // How many passwords sign_in() has checked (each an Argon2id
  // verification): what a locked-out caller no longer costs.
  std::uint64_t password_checks() const noexcept { return password_checks_.load(std::memory_order_relaxed); }

  // Takes in the settings file and other processes' changes, writes the
  // last-use times, ends idle sessions. Blocks: the blocking pool.
  void refresh();

 private:
  struct CachedUser {
    std::string name;
    std::string display_name;
    Role role = Role::kViewer;
  };
  struct CachedSession {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    mutable std::atomic<std::int64_t> last_seen_ms{0};
    std::int64_t written_ms = 0;  // the last_seen_ms the store holds
  };
  struct CachedToken {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::kViewer;
    std::optional<std::int64_t> expires_at_ms;
    mutable std::atomic<std::int64_t> last_used_ms{0};
    std::int64_t written_ms = 0;
  };
  struct Cache {
    std::unordered_map<std::int64_t, CachedUser> users;                        // enabled users by id
    std::unordered_map<std::string, std::shared_ptr<CachedSession>> sessions;  // by digest
    std::unordered_map<std::string, std::shared_ptr<CachedToken>> tokens;      // live tokens by digest
  };

  // Reads users, sessions and tokens anew; keeps the use times noted in
  // memory. Runs with the store section held.
  core::Result<void> reload(AccessStore& store);
  // Runs `fn(store)` in the store section, then reloads the memory.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, AccessStore&>> change(F fn);
  std::int64_t idle_ms() const;

  // Constant after construction.
  const std::filesystem::path data_dir_;
  const Clock clock_;
  core::BlockingPool pool_;

  std::atomic<bool> enabled_;
  mutable std::mutex settings_mutex_;
  AccessSettings settings_;             // guarded by settings_mutex_
  bool settings_fault_logged_ = false;  // guarded by settings_mutex_

  mutable std::shared_mutex cache_mutex_;
  Cache cache_;  // guarded by cache_mutex_

  Lockout lockout_;
  std::atomic<int> verifying_{0};
  std::atomic<std::uint64_t> password_checks_{0};
  std::optional<std::int64_t> seen_version_;  // guarded by the store section
  core::StoreSection<AccessStore> store_;
};

}  // namespace vexa::access
