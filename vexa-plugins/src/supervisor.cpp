#include "vexa-plugins/src/supervisor.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-plugins/src/reconcile.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"

namespace vexa::plugins::host {

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";
constexpr std::string_view kSupervisorName = "插件监护";

core::Error err_host_closed() { return core::Error("服务正在关闭", core::ErrorKind::kUnavailable); }

std::optional<std::uint32_t> pid_of(const core::ChildProcess& process) {
  if (process.pid() <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(process.pid());
}

// Starts the service of `entry`; both service locks are held by the caller.
std::optional<ServiceProgram> start_service(const PluginHost& host, PluginEntry& entry, SteadyTime now) {
  SpawnEnv env;
  env.state_dir = entry.dir() / store::kStateDir;
  env.app_version = host.app_version();
  auto started =
      spawn_service(host.io(), entry.id(), entry.dir(), *entry.manifest()->kv_compat->service, env, entry.log());
  if (started) {
    const std::optional<std::uint32_t> pid = pid_of(started->process);
    entry.service_status().update([&](ServiceStatus& s) {
      s.pid = pid;
      s.started_at = now;
      s.retry_at.reset();
      s.last_error.reset();
    });
    entry.log().log(fmt::format("[本体] 后台服务已启动（pid {}）", pid.value_or(0)));
    return std::move(*started);
  }
  const std::string message = started.error().full();
  const auto delay = entry.service_status().update([&](ServiceStatus& s) {
    const auto wait = backoff(s.failures);
    s.failures += 1;
    s.retry_at = now + wait;
    s.last_error = message;
    return wait;
  });
  entry.log().log(fmt::format("[本体] 后台服务启动失败：{}；{} 秒后重试", message, delay.count()));
  return std::nullopt;
}

// `may_start` false: only an end is noticed.
void supervise_service(const PluginHost& host, PluginEntry& entry, SteadyTime now, bool may_start) {
  entry.service().update([&](std::optional<ServiceProgram>& slot) {
    if (!slot) {
      if (!may_start) return;
      const bool due =
          entry.service_status().read([now](const ServiceStatus& s) { return retry_due(s.retry_at, now); });
      // Checked under the slot's lock, which the host's shut_down() takes after closing.
      if (due && !host.closed()) slot = start_service(host, entry, now);
      return;
    }
    auto ended = slot->process.try_wait();
    if (!ended || !*ended) return;
    const std::string status = (*ended)->text();
    slot.reset();
    const auto delay = entry.service_status().update([&](ServiceStatus& s) {
      if (s.started_at && now - *s.started_at >= kLongRun) s.failures = 0;
      const auto wait = backoff(s.failures);
      s.failures += 1;
      s.restarts += 1;
      s.retry_at = now + wait;
      s.pid.reset();
      s.started_at.reset();
      s.last_error = fmt::format("后台服务退出（{}）", status);
      return wait;
    });
    entry.log().log(fmt::format("[本体] 后台服务退出（{}），{} 秒后重启", status, delay.count()));
  });
}

// `may_start` false: only an end is noticed.
void supervise_program(const std::shared_ptr<PluginHost>& host, const std::shared_ptr<PluginEntry>& entry,
                       SteadyTime now, bool may_start) {
  // Only tried: a start, call or stop in progress makes this pass leave the plug-in.
  std::optional<core::AsyncMutex::Guard> guard = entry->session_lock().try_lock();
  if (!guard) return;
  std::optional<PluginSession>& session = entry->session(*guard);
  if (!session) {
    if (!may_start) return;
    const bool due = entry->status().read([now](const ProcessStatus& s) { return retry_due(s.retry_at, now); });
    guard.reset();
    if (due && !host->closed()) {
      asio::co_spawn(host->io(), start_session(host, entry), core::logged_detached("插件程序启动", kLogTarget));
    }
    return;
  }
  auto ended = session->process().try_wait();
  if (!ended || !*ended) return;
  const std::string status = (*ended)->text();
  session.reset();
  guard.reset();
  note_exit(*host, *entry, fmt::format("插件进程退出（{}）", status));
}

// What a failed handshake records; the program is ended first. A broken
// conversation (kGone) usually means the program died at its start: its
// exit status then says why, where the broken pipe or closed output would not.
asio::awaitable<std::string> handshake_failure(const PluginHost& host, PluginSession& session, const core::Error& error,
                                               std::chrono::milliseconds limit) {
  if (error.kind() == core::ErrorKind::kUnavailable) {
    session.process().kill();
    co_return fmt::format("握手超时（{} 秒没回 initialize / tools/list）",
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  std::optional<core::ExitStatus> ended;
  if (error.kind() == core::ErrorKind::kGone) {
    auto reap = [&session] { return session.process().wait_for(kStartExitWait); };
    ended = (co_await host.blocking().run(reap)).value_or(std::nullopt);
  }
  if (ended) co_return fmt::format("插件进程退出（{}）", ended->text());
  session.process().kill();
  co_return fmt::format("握手失败：{}", error.full());
}

// Whether `settings` hold an entry for `id` that switches it off.
bool switched_off(const store::Settings& settings, const std::string& id) {
  const auto setting = settings.plugins.find(id);
  return setting != settings.plugins.end() && !setting->second.enabled;
}

// After passes that could not read the settings: whatever the file switches
// off is stopped (idle ones just keep no pid).
void stop_switched_off(const std::shared_ptr<PluginHost>& host, const store::Settings& settings) {
  core::log::info(kLogTarget, "插件设置文件又能读了，停用的插件照设置停下");
  for (const std::shared_ptr<PluginEntry>& entry : host->entries()) {
    if (!switched_off(settings, entry->id()) || !entry->manifest()) continue;
    if (!entry->has_run() && !entry->manages_service()) continue;
    asio::co_spawn(host->io(), stop_plugin(host, entry->id()), core::logged_detached("插件停用", kLogTarget));
  }
}

asio::awaitable<void> supervise(std::shared_ptr<PluginHost> host, std::shared_ptr<std::atomic<bool>> stop,
                                bool restarted) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  if (restarted) next += kTickPeriod;  // a tick that always throws cannot spin
  while (!stop->load()) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (stop->load()) break;
    auto pass = [&host] { tick(host); };
    co_await host->blocking().run(pass);
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += kTickPeriod;
  }
}

void start_supervisor(std::shared_ptr<PluginHost> host, std::shared_ptr<std::atomic<bool>> stop, bool restarted) {
  auto task = supervise(host, stop, restarted);
  auto logged = core::logged_detached(kSupervisorName, kLogTarget);
  const asio::any_io_executor io = host->io();
  asio::co_spawn(io, std::move(task), [host, stop, logged](std::exception_ptr failure) mutable {
    logged(failure);
    if (failure && !stop->load()) start_supervisor(std::move(host), std::move(stop), true);
  });
}

}  // namespace

bool retry_due(std::optional<SteadyTime> retry_at, SteadyTime now) {
  return !retry_at || *retry_at <= now + kRetryEarly;
}

std::chrono::seconds backoff(std::uint32_t failures) {
  const std::uint32_t exponent = std::min<std::uint32_t>(failures, 6);
  return std::min(std::chrono::seconds(std::int64_t{1} << exponent), std::chrono::seconds(60));
}

void record_failure(const PluginHost& host, PluginEntry& entry, std::string message) {
  record_failure(host, entry, std::move(message), host.now());
}

void record_failure(const PluginHost&, PluginEntry& entry, std::string message, SteadyTime now) {
  const auto delay = entry.status().update([&](ProcessStatus& s) {
    const auto wait = backoff(s.failures);
    s.failures += 1;
    s.retry_at = now + wait;
    s.state = s.failures >= 3 ? PluginState::kFaulted : PluginState::kRestarting;
    s.last_error = message;
    s.pid.reset();
    s.started_at.reset();
    return wait;
  });
  entry.log().log(fmt::format("[本体] {}；{} 秒后重试", message, delay.count()));
}

void note_exit(const PluginHost& host, PluginEntry& entry, std::string message) {
  const SteadyTime now = host.now();
  entry.status().update([now](ProcessStatus& s) {
    if (s.started_at && now - *s.started_at >= kLongRun) s.failures = 0;
    s.restarts += 1;
  });
  record_failure(host, entry, std::move(message));
}

asio::awaitable<void> start_session(std::shared_ptr<PluginHost> host, std::shared_ptr<PluginEntry> entry) {
  core::AsyncMutex::Guard guard = co_await entry->session_lock().lock();
  if (entry->session(guard) || host->closed() || !entry->manifest()) co_return;
  // A failure recorded while this start waited for the lock set a new retry time.
  const SteadyTime now = host->now();
  if (!entry->status().read([now](const ProcessStatus& s) { return retry_due(s.retry_at, now); })) co_return;
  (void)co_await start_program(host, entry, guard);
}

asio::awaitable<core::Result<void>> start_program(std::shared_ptr<PluginHost> host, std::shared_ptr<PluginEntry> entry,
                                                  const core::AsyncMutex::Guard& guard) {
  const manifest::Manifest& manifest = *entry->manifest();

  auto read_setting = [&host, &entry] { return host->plugin_setting(entry->id()); };
  store::PluginSetting setting = co_await host->blocking().run(read_setting);
  SpawnEnv env;
  env.state_dir = entry->dir() / store::kStateDir;
  env.data_access = std::move(setting.data_access);
  env.app_version = host->app_version();
  env.api_base = host->api_base();
  const LogSink& log = entry->log();
  log.log(fmt::format("[本体] 启动 {} {}", manifest.id, manifest.version));

  auto start = [&] { return spawn(host->io(), entry->id(), entry->dir(), manifest, env, log); };
  core::Result<PluginProgram> program = co_await host->blocking().run(start);
  if (!program) {
    record_failure(*host, *entry, program.error().full());
    co_return std::unexpected(program.error());
  }
  PluginSession session(std::move(*program));
  const std::optional<std::uint32_t> pid = pid_of(session.process());

  const std::chrono::milliseconds limit = host->handshake_limit();
  entry->note_starting(session.process().pid());
  // A host that closed before the note was taken ends the program here.
  if (host->closed()) {
    entry->note_starting(std::nullopt);
    co_return std::unexpected(err_host_closed());
  }
  core::Result<Handshake> shaken = co_await within(limit, handshake(session, host->app_version(), log));
  entry->note_starting(std::nullopt);
  if (host->closed())
    co_return std::unexpected(err_host_closed());  // killed by the closing host, or about to be released by it
  if (!shaken) {
    // The wait for the exit status is no part of the back-off.
    const SteadyTime failed_at = host->now();
    const std::string cause = co_await handshake_failure(*host, session, shaken.error(), limit);
    record_failure(*host, *entry, cause, failed_at);
    co_return core::fail(cause, core::ErrorKind::kPeer);  // the session is dropped with its pipes
  }

  ReconciledTools tools = reconcile_tools(manifest, std::move(shaken->tools));
  for (const std::string& note : tools.notes) log.log(fmt::format("[本体] {}", note));
  const SteadyTime now = host->now();
  entry->status().update([&](ProcessStatus& s) {
    s.state = PluginState::kRunning;
    s.tools = std::move(tools.kept);
    s.warnings = std::move(tools.notes);
    s.pid = pid;
    s.started_at = now;
    s.retry_at.reset();
  });
  host->note_tools_changed();
  // A host that closed meanwhile keeps no program.
  if (host->closed()) co_return std::unexpected(err_host_closed());
  entry->session(guard) = std::move(session);
  log.log(fmt::format("[本体] 已就绪（pid {}）", pid.value_or(0)));
  co_return core::Result<void>();
}

void tick(const std::shared_ptr<PluginHost>& host) {
  if (host->closed()) return;
  const SteadyTime now = host->now();
  const core::Result<store::Settings> settings = store::read_settings(host->paths());
  const bool was_unreadable = host->note_settings_unreadable(!settings);
  if (!settings && !was_unreadable) {
    core::log::warn(kLogTarget, "插件设置文件读不出来，先不启动插件（运行中的照旧），能读了再按它停用：{}",
                    settings.error().message());
  }
  if (settings && was_unreadable) stop_switched_off(host, *settings);
  // Without the file nobody knows which plug-ins are off: nothing starts,
  // and what ended is recorded.
  const bool may_start = settings.has_value();
  for (const std::shared_ptr<PluginEntry>& entry : host->entries()) {
    if (settings && switched_off(*settings, entry->id())) continue;
    if (!entry->manifest()) continue;
    if (entry->manages_service()) supervise_service(*host, *entry, now, may_start);
    if (entry->has_run()) supervise_program(host, entry, now, may_start);
  }
  if (host->upload_sweep_due(now)) {
    store::sweep_uploads(store::uploads_dir(host->paths()), std::filesystem::file_time_type::clock::now());
  }
}

void SupervisorHandle::abort() {
  if (stop_) stop_->store(true);
}

SupervisorHandle spawn_supervisor(std::shared_ptr<PluginHost> host) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  start_supervisor(std::move(host), stop, false);
  return SupervisorHandle(std::move(stop));
}

}  // namespace vexa::plugins::host
