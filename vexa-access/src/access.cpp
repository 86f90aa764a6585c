#include "vexa-access/src/access.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "vexa-access/src/secrets.hpp"
#include "vexa-core/src/log.hpp"

namespace vexa::access {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
// Password checks at the same time: each takes tens of ms and 64 MiB.
constexpr int kVerifyingLimit = 4;

core::Error locked_out(std::int64_t minutes) {
  return core::Error(fmt::format("登录失败次数过多，请 {} 分钟后再试", minutes), core::ErrorKind::kLockedOut);
}

}  // namespace

std::int64_t system_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

core::Result<std::shared_ptr<Access>> Access::open(const std::filesystem::path& data_dir, core::BlockingPool pool,
                                                   Clock clock) {
  auto settings = load_access_settings(data_dir);
  if (!settings) return core::fail(std::move(settings.error()));
  auto access =
      over(lazy_access_store(access_store_path(data_dir)), data_dir, *settings, std::move(pool), std::move(clock));
  access->refresh();
  return access;
}

std::shared_ptr<Access> Access::over(std::unique_ptr<AccessStore> store, std::filesystem::path data_dir,
                                     AccessSettings settings, core::BlockingPool pool, Clock clock) {
  auto access =
      std::make_shared<Access>(std::move(store), std::move(data_dir), settings, std::move(pool), std::move(clock));
  return access;
}

Access::Access(std::unique_ptr<AccessStore> store, std::filesystem::path data_dir, AccessSettings settings,
               core::BlockingPool pool, Clock clock)
    : data_dir_(std::move(data_dir)),
      clock_(clock ? std::move(clock) : Clock(system_clock_ms)),
      pool_(pool),
      enabled_(settings.enabled),
      settings_(settings),
      store_(std::move(store), pool ? pool.serial() : pool, "访问库不可用") {}

AccessSettings Access::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

std::int64_t Access::idle_ms() const { return static_cast<std::int64_t>(settings().session_idle_minutes) * kMinuteMs; }

std::optional<Actor> Access::find_token(std::string_view secret) const {
  if (!looks_like_token(secret)) return std::nullopt;
  const std::string digest = secret_digest(secret);
  const std::int64_t now = clock_();
  std::shared_lock lock(cache_mutex_);
  const auto it = cache_.tokens.find(digest);
  if (it == cache_.tokens.end()) return std::nullopt;
  const CachedToken& t = *it->second;
  if (t.expires_at_ms && *t.expires_at_ms <= now) return std::nullopt;
  t.last_used_ms.store(now, std::memory_order_relaxed);
  return Actor{ActorKind::kToken, t.name, t.name, t.role, t.id, 0};
}

std::optional<Actor> Access::find_session(std::string_view secret) const {
  if (!looks_like_session_secret(secret)) return std::nullopt;
  const std::string digest = secret_digest(secret);
  const std::int64_t now = clock_();
  const std::int64_t idle = idle_ms();
  std::shared_lock lock(cache_mutex_);
  const auto it = cache_.sessions.find(digest);
  if (it == cache_.sessions.end()) return std::nullopt;
  const CachedSession& s = *it->second;
  if (now - s.last_seen_ms.load(std::memory_order_relaxed) >= idle) return std::nullopt;
  const auto user = cache_.users.find(s.user_id);
  if (user == cache_.users.end()) return std::nullopt;
  s.last_seen_ms.store(now, std::memory_order_relaxed);
  return Actor{ActorKind::kUser, user->second.name, user->second.display_name, user->second.role, s.user_id, s.id};
}

core::Result<void> Access::reload(AccessStore& store) {
  auto users = store.list_users();
  if (!users) return core::fail(std::move(users.error()));
  auto sessions = store.list_sessions();
  if (!sessions) return core::fail(std::move(sessions.error()));
  auto tokens = store.list_tokens();
  if (!tokens) return core::fail(std::move(tokens.error()));
  Cache next;
  for (User& u : *users) {
    if (!u.disabled) next.users.emplace(u.id, CachedUser{std::move(u.name), std::move(u.display_name), u.role});
  }
  std::unique_lock lock(cache_mutex_);
  for (const Session& s : *sessions) {
    auto entry = std::make_shared<CachedSession>();
    entry->id = s.id;
    entry->user_id = s.user_id;
    entry->written_ms = s.last_seen_ms;
    std::int64_t seen = s.last_seen_ms;
    if (auto old = cache_.sessions.find(s.digest); old != cache_.sessions.end())
      seen = std::max(seen, old->second->last_seen_ms.load());
    entry->last_seen_ms.store(seen);
    next.sessions.emplace(s.digest, std::move(entry));
  }
  for (const Token& t : *tokens) {
    if (t.revoked_at_ms) continue;
    auto entry = std::make_shared<CachedToken>();
    entry->id = t.id;
    entry->name = t.name;
    entry->role = t.role;
    entry->expires_at_ms = t.expires_at_ms;
    entry->written_ms = t.last_used_ms.value_or(0);
    std::int64_t used = entry->written_ms;
    if (auto old = cache_.tokens.find(t.digest); old != cache_.tokens.end())
      used = std::max(used, old->second->last_used_ms.load());
    entry->last_used_ms.store(used);
    next.tokens.emplace(t.digest, std::move(entry));
  }
  cache_ = std::move(next);
  return {};
}

void Access::refresh() {
  auto loaded = load_access_settings(data_dir_);
  {
    std::lock_guard lock(settings_mutex_);
    if (loaded) {
      settings_ = *loaded;
      enabled_.store(loaded->enabled);
      settings_fault_logged_ = false;
    } else if (!settings_fault_logged_) {
      // The last good copy stays in force.
      core::log::error(kLogTarget, "{}；沿用上次读到的访问设置", loaded.error().full());
      settings_fault_logged_ = true;
    }
  }
  const std::int64_t now = clock_();
  const std::int64_t idle = idle_ms();
  auto step = [&](AccessStore& store) -> core::Result<void> {
    UseTimes times;
    {
      std::shared_lock lock(cache_mutex_);
      for (const auto& [digest, s] : cache_.sessions) {
        const std::int64_t seen = s->last_seen_ms.load();
        if (seen > s->written_ms) times.sessions.emplace_back(s->id, seen);
      }
      for (const auto& [digest, t] : cache_.tokens) {
        const std::int64_t used = t->last_used_ms.load();
        if (used > t->written_ms) times.tokens.emplace_back(t->id, used);
      }
    }
    if (auto done = store.write_use_times(times); !done) return done;
    auto ended = store.delete_sessions_seen_before(now - idle);
    if (!ended) return core::fail(std::move(ended.error()));
    auto version = store.data_version();
    if (!version) return core::fail(std::move(version.error()));
    const bool unchanged = seen_version_ == *version && *ended == 0;
    seen_version_ = *version;
    if (unchanged && times.sessions.empty() && times.tokens.empty()) return {};
    return reload(store);
  };
  if (auto done = store_.call(step); !done) core::log::warn(kLogTarget, "刷新访问库失败：{}", done.error().full());
}

template <typename F>
asio::awaitable<std::invoke_result_t<F&, AccessStore&>> Access::change(F fn) {
  auto wrapped = [this, &fn](AccessStore& store) {
    auto out = fn(store);
    if (out) {
      if (auto done = reload(store); !done) core::log::warn(kLogTarget, "刷新访问库失败：{}", done.error().full());
    }
    return out;
  };
  co_return co_await store_.run(wrapped);
}

asio::awaitable<core::Result<SignIn>> Access::sign_in(std::string name, std::string password, std::string address) {
  const AccessSettings limits = settings();
  if (!limits.enabled) co_return core::fail(core::Error("访问控制未开启，无需登录", core::ErrorKind::kInvalid));
  if (auto minutes = lockout_.begin(name, address, clock_(), limits)) co_return core::fail(locked_out(*minutes));
  if (verifying_.fetch_add(1) >= kVerifyingLimit) {
    verifying_.fetch_sub(1);
    lockout_.finish(name, address, false, clock_(), limits);
    co_return core::fail(core::Error("登录请求过多，请稍后再试", core::ErrorKind::kLockedOut));
  }
  auto find = [&name](AccessStore& store) { return store.find_user(name); };
  auto found = co_await store_.run(find);
  std::optional<User> user = found ? std::move(*found) : std::nullopt;
  // Unknown and disabled users are checked against the dummy hash: the
  // same work and the same answer as a wrong password.
  const std::string hash = user && !user->disabled ? user->password_hash : std::string();
  password_checks_.fetch_add(1, std::memory_order_relaxed);
  auto verify = [&hash, &password] { return verify_password(hash, password); };
  const bool ok = co_await pool_.run(verify);
  verifying_.fetch_sub(1);
  const std::int64_t now = clock_();
  const auto started_lock = lockout_.finish(name, address, ok, now, limits);
  if (!ok) {
    if (started_lock)
      core::log::warn(kLogTarget, "登录失败次数过多，已锁定 {} 分钟（来源 {}）", *started_lock, address);
    if (!found) co_return core::fail(std::move(found.error()));
    co_return core::fail(core::Error(std::string(kWrongSignIn), core::ErrorKind::kUnauthorized));
  }
  SignIn out;
  out.secret = new_session_secret();
  out.actor = Actor{ActorKind::kUser, user->name, user->display_name, user->role, user->id, 0};
  auto open = [&](AccessStore& store) -> core::Result<Session> {
    auto session = store.add_session(Session{0, secret_digest(out.secret), user->id, now, now});
    if (!session) return session;
    if (auto noted = store.note_sign_in(user->id, now); !noted) return core::fail(std::move(noted.error()));
    return session;
  };
  auto session = co_await change(open);
  if (!session) co_return core::fail(std::move(session.error()));
  out.actor.session_id = session->id;
  co_return out;
}

asio::awaitable<void> Access::sign_out(std::int64_t session_id) {
  auto end = [session_id](AccessStore& store) { return store.delete_session(session_id); };
  (void)co_await change(end);
}

asio::awaitable<core::Result<User>> Access::add_user(NewUser user) {
  const std::int64_t now = clock_();
  auto fn = [&](AccessStore& store) { return access::add_user(store, user, now); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<std::vector<User>>> Access::list_users() {
  auto fn = [](AccessStore& store) { return store.list_users(); };
  co_return co_await store_.run(fn);
}

asio::awaitable<core::Result<User>> Access::change_user(std::string name, UserChange change_of) {
  const bool on = enabled();
  auto fn = [&](AccessStore& store) { return access::change_user(store, name, change_of, on); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<void>> Access::change_password(std::string name, std::string password,
                                                            std::optional<std::int64_t> keep) {
  auto fn = [&](AccessStore& store) { return access::change_password(store, name, password, keep); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<void>> Access::delete_user(std::string name) {
  const bool on = enabled();
  auto fn = [&](AccessStore& store) { return access::delete_user(store, name, on); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<NewToken>> Access::add_token(std::string name, Role role,
                                                          std::optional<std::int64_t> days) {
  const std::int64_t now = clock_();
  auto fn = [&](AccessStore& store) { return access::add_token(store, name, role, days, now); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<std::vector<Token>>> Access::list_tokens() {
  auto fn = [](AccessStore& store) { return store.list_tokens(); };
  co_return co_await store_.run(fn);
}

asio::awaitable<core::Result<Token>> Access::revoke_token(std::int64_t id) {
  const std::int64_t now = clock_();
  auto fn = [&](AccessStore& store) { return store.revoke_token(id, now); };
  co_return co_await change(fn);
}

asio::awaitable<core::Result<AccessSettings>> Access::set_enabled(bool on) {
  auto fn = [&](AccessStore& store) { return access::set_enabled(data_dir_, store, on); };
  auto out = co_await store_.run(fn);
  if (out) {
    std::lock_guard lock(settings_mutex_);
    settings_ = *out;
    enabled_.store(out->enabled);
  }
  co_return out;
}

}  // namespace vexa::access
