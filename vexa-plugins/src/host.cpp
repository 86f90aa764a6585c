#include "vexa-plugins/src/host.hpp"

#include <signal.h>

#include <cassert>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-plugins/src/staging_sweep.hpp"

namespace vexa::plugins::host {

namespace fs = std::filesystem;

namespace {

ProcessStatus initial_status(const store::InstalledDir& folder) {
  ProcessStatus status;
  if (!folder.manifest) {
    status.state = PluginState::kBroken;
  } else if (!folder.manifest->run) {
    status.state = PluginState::kDeclarative;
  }
  return status;
}

}  // namespace

std::string_view state_word(PluginState state) {
  switch (state) {
    case PluginState::kDeclarative: return "declarative";
    case PluginState::kDisabled: return "disabled";
    case PluginState::kStopped: return "stopped";
    case PluginState::kRunning: return "running";
    case PluginState::kRestarting: return "restarting";
    case PluginState::kFaulted: return "faulted";
    case PluginState::kBroken: return "broken";
  }
  return "broken";
}

PluginEntry::PluginEntry(store::InstalledDir folder, LogSink log, asio::any_io_executor io)
    : id_(folder.name),
      dir_(folder.dir),
      log_(std::move(log)),
      session_lock_(std::move(io)),
      status_(initial_status(folder)) {
  if (folder.manifest) {
    manifest_ = std::move(*folder.manifest);
  } else {
    load_error_ = folder.manifest.error().full();
  }
}

bool PluginEntry::manages_service() const {
  return manifest_ && manifest_->kv_compat && manifest_->kv_compat->service && manifest_->kv_compat->service->autostart;
}

std::optional<PluginSession>& PluginEntry::session([[maybe_unused]] const core::AsyncMutex::Guard& held) {
  assert(held);  // the caller holds session_lock()
  return session_;
}

std::map<std::string, HungTool, std::less<>>& PluginEntry::hung_tools(
    [[maybe_unused]] const core::AsyncMutex::Guard& held) {
  assert(held);  // the caller holds session_lock()
  return hung_tools_;
}

void PluginEntry::note_starting(std::optional<int> pid) {
  starting_.update([pid](std::optional<int>& noted) { noted = pid; });
}

void PluginEntry::kill_starting() {
  // The noted child is not reaped before it is unnoted, so its id names it.
  starting_.update([](const std::optional<int>& noted) {
    if (noted && *noted > 0) ::kill(-*noted, SIGKILL);
  });
}

PluginHost::PluginHost(const fs::path& data_dir, std::string app_version, HostContext context)
    : paths_(store::plugin_paths(data_dir)),
      app_version_(std::move(app_version)),
      context_(std::move(context)),
      settings_watch_(paths_.plugins),
      ops_lock_(context_.io) {
  for (store::InstalledDir& folder : store::scan_installed(paths_)) {
    std::string id = folder.name;
    auto entry = make_entry(std::move(folder));
    table_.update([&](auto& table) { table.emplace(std::move(id), std::move(entry)); });
  }
}

asio::awaitable<core::Result<store::Settings>> PluginHost::current_settings() const {
  co_return *co_await shared_settings();
}

asio::awaitable<PluginHost::SharedSettings> PluginHost::shared_settings() const {
  std::shared_ptr<const SettingsRead> kept;
  if (const std::optional<std::uint64_t> now = settings_watch_.version()) {
    std::lock_guard lock(settings_read_mutex_);
    if (settings_read_ && settings_read_->version == *now) kept = settings_read_;
  }
  if (kept) co_return SharedSettings(kept, &kept->settings);
  // The watch is put in place and its version taken before the read: a
  // change after that moves the version, so the read is not kept past it.
  auto read = [this] {
    settings_watch_.arm();
    const std::optional<std::uint64_t> version = settings_watch_.version();
    auto done = std::make_shared<const SettingsRead>(SettingsRead{version.value_or(0), store::read_settings(paths_)});
    if (version) {
      std::lock_guard lock(settings_read_mutex_);
      settings_read_ = done;
    }
    return done;
  };
  const std::shared_ptr<const SettingsRead> done = co_await context_.blocking.run(read);
  co_return SharedSettings(done, &done->settings);
}

std::optional<std::string> PluginHost::api_base() const { return host::api_base(context_.server_addr); }

std::shared_ptr<PluginEntry> PluginHost::make_entry(store::InstalledDir folder) const {
  LogSink log = log_sink_for(paths_, folder.name, context_.blocking);
  return std::make_shared<PluginEntry>(std::move(folder), std::move(log), context_.io);
}

std::shared_ptr<PluginEntry> PluginHost::find_plugin(std::string_view id) const {
  return table_.read([id](const auto& table) -> std::shared_ptr<PluginEntry> {
    const auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  });
}

std::vector<std::shared_ptr<PluginEntry>> PluginHost::entries() const {
  return table_.read([](const auto& table) {
    std::vector<std::shared_ptr<PluginEntry>> out;
    out.reserve(table.size());
    for (const auto& [id, entry] : table) out.push_back(entry);
    return out;
  });
}

void PluginHost::reload_installed(std::string_view id) {
  std::shared_ptr<PluginEntry> fresh;
  for (store::InstalledDir& folder : store::scan_installed(paths_)) {
    if (folder.name == id) fresh = make_entry(std::move(folder));
  }
  // The replaced entry is released outside the lock: its processes, if
  // any, die with it.
  std::shared_ptr<PluginEntry> replaced = table_.update([&](auto& table) -> std::shared_ptr<PluginEntry> {
    const auto it = table.find(id);
    std::shared_ptr<PluginEntry> previous = it == table.end() ? nullptr : std::move(it->second);
    if (!fresh) {
      if (it != table.end()) table.erase(it);
    } else if (it != table.end()) {
      it->second = std::move(fresh);
    } else {
      table.emplace(std::string(id), std::move(fresh));
    }
    return previous;
  });
  note_tools_changed();
}

store::PluginSetting PluginHost::plugin_setting(std::string_view id) const {
  store::Settings settings = store::load_settings(paths_);
  const auto it = settings.plugins.find(std::string(id));
  return it == settings.plugins.end() ? store::PluginSetting{} : std::move(it->second);
}

asio::awaitable<void> PluginHost::shut_down() {
  closed_.store(true);
  for (const std::shared_ptr<PluginEntry>& entry : entries()) {
    // Released here, which kills the service.
    std::optional<ServiceProgram> service =
        entry->service().update([](std::optional<ServiceProgram>& slot) { return std::exchange(slot, std::nullopt); });
    entry->kill_starting();
    core::AsyncMutex::Guard guard = co_await entry->session_lock().lock();
    std::optional<PluginSession> session = std::exchange(entry->session(guard), std::nullopt);
    // Killed at once, and waited for (briefly) on the blocking pool, so
    // that the programs are gone when the host is.
    auto end_programs = [&service, &session] {
      if (service) {
        service->process.kill();
        (void)service->process.wait_for(kServiceKillWait);
        service.reset();
      }
      if (session) {
        session->process().kill();
        (void)session->process().wait_for(kProgramEndWait);
        session.reset();
      }
    };
    if (service || session) co_await context_.blocking.run(end_programs);
    entry->status().update([](ProcessStatus& s) {
      s.pid.reset();
      s.started_at.reset();
    });
  }
}

asio::awaitable<core::Result<void>> set_plugin_enabled(std::shared_ptr<PluginHost> host, std::string id, bool enabled) {
  if (!host->find_plugin(id)) co_return core::fail(fmt::format("没有装插件「{}」", id), core::ErrorKind::kNotFound);
  auto save = [&host, &id, enabled] {
    return store::update_settings(host->paths(), [&](store::Settings& settings) {
      settings.plugins[id].enabled = enabled;  // a new entry starts from the defaults
    });
  };
  if (auto saved = co_await host->blocking().run(save); !saved) co_return core::fail(std::move(saved.error()));
  if (!enabled) {
    co_await stop_plugin(host, id);
    if (auto entry = host->find_plugin(id)) entry->log().log("[本体] 已停用");
    co_return core::Result<void>{};
  }
  if (auto entry = host->find_plugin(id)) {
    const bool has_run = entry->has_run();
    entry->status().update([has_run](ProcessStatus& s) {
      s.failures = 0;
      s.retry_at.reset();
      if (has_run) s.state = PluginState::kStopped;
    });
    entry->log().log("[本体] 已启用");
  }
  co_return core::Result<void>{};
}

asio::awaitable<void> stop_plugin(std::shared_ptr<PluginHost> host, std::string id) {
  const std::shared_ptr<PluginEntry> entry = host->find_plugin(id);
  if (!entry) co_return;
  std::optional<ServiceProgram> service =
      entry->service().update([](std::optional<ServiceProgram>& slot) { return std::exchange(slot, std::nullopt); });
  if (service) {
    // A service is first given the chance to end by itself.
    auto end_service = [&service] {
      boost::system::error_code ignored;
      service->input.close(ignored);
      auto ended = service->process.wait_for(kServiceEndWait);
      if (!ended || !*ended) {
        service->process.kill();
        (void)service->process.wait_for(kServiceKillWait);
      }
      service.reset();
    };
    co_await host->blocking().run(end_service);
    entry->log().log("[本体] 后台服务已停止");
  }
  entry->service_status().update([](ServiceStatus& s) {
    s.pid.reset();
    s.started_at.reset();
    s.retry_at.reset();
    s.failures = 0;
  });

  core::AsyncMutex::Guard guard = co_await entry->session_lock().lock();
  std::optional<PluginSession> session = std::exchange(entry->session(guard), std::nullopt);
  if (session) {
    auto end_program = [&session] {
      session->process().kill();  // nothing once it was reaped
      (void)session->process().wait_for(kProgramEndWait);
      session.reset();
    };
    co_await host->blocking().run(end_program);
    entry->log().log("[本体] 已停止");
  }
  entry->status().update([](ProcessStatus& s) {
    s.pid.reset();
    s.started_at.reset();
  });
}

std::shared_ptr<PluginHost> new_host(const fs::path& data_dir, std::string app_version, HostContext context) {
  return std::make_shared<PluginHost>(data_dir, std::move(app_version), std::move(context));
}

bool PluginHost::upload_sweep_due(SteadyTime now) {
  std::lock_guard lock(upload_sweep_mutex_);
  if (!next_upload_sweep_) {
    next_upload_sweep_ = now + store::kUploadSweepPeriod;
    return false;
  }
  if (now < *next_upload_sweep_) return false;
  next_upload_sweep_ = now + store::kUploadSweepPeriod;
  return true;
}

}  // namespace vexa::plugins::host
