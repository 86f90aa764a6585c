#include "vexa-plugins/src/tool_calls.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"

#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/result_text.hpp"
#include "vexa-plugins/src/session.hpp"
#include "vexa-plugins/src/supervisor.hpp"

namespace vexa::plugins::host {

namespace j = core::json;
using core::ErrorKind;

namespace {

bool reports_tool(const PluginEntry& entry, std::string_view tool) {
  return entry.status().read([tool](const ProcessStatus& s) {
    return std::any_of(s.tools.begin(), s.tools.end(), [tool](const j::Value& t) { return tool_name(t) == tool; });
  });
}

bool declares_tool(const manifest::Manifest& manifest, std::string_view tool) {
  return std::find(manifest.tools.begin(), manifest.tools.end(), tool) != manifest.tools.end();
}

// The checks that need neither the program nor the settings file.
core::Result<void> check_declared(const PluginEntry& entry, std::string_view tool) {
  const manifest::Manifest& manifest = *entry.manifest();
  if (!manifest.kv_compat) {
    if (declares_tool(manifest, tool)) return {};
    return core::fail(fmt::format("插件「{}」没有声明工具「{}」", manifest.name, tool), ErrorKind::kNotFound);
  }
  // Reconciliation hides write-like tools, but the UI tool is called even
  // when hidden: without this it would reach a device-writing tool.
  if (manifest.kv_compat->ui_tool == tool && plugins::manifest::is_write_like_tool_name(tool)) {
    return core::fail(fmt::format("工具「{}」看起来是往设备写值，已隐藏（架构决策 D02 只读）", tool),
                      ErrorKind::kInvalid);
  }
  return {};
}

// Drops a session that died while nobody held it.
void reap_ended(const PluginHost& host, PluginEntry& entry, std::optional<PluginSession>& slot) {
  if (!slot) return;
  auto ended = slot->process().try_wait();
  if (!ended || !*ended) return;  // alive, or the question failed
  const std::string status = (*ended)->text();
  slot.reset();
  note_exit(host, entry, fmt::format("插件进程退出（{}）", status));
}

std::optional<core::Error> retry_pending(const PluginHost& host, const PluginEntry& entry) {
  const SteadyTime now = host.now();
  const std::optional<SteadyTime> retry_at = entry.status().read([](const ProcessStatus& s) { return s.retry_at; });
  if (!retry_at || *retry_at <= now) return std::nullopt;
  const auto seconds =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(*retry_at - now).count(), 1);
  const std::string last = entry.status().read([](const ProcessStatus& s) { return s.last_error.value_or(""); });
  return core::Error(
      fmt::format("插件「{}」正在故障恢复，{} 秒后自动重试（最近错误：{}）", entry.manifest()->name, seconds, last),
      ErrorKind::kUnavailable);
}

// Whole seconds from `now` to `until`, at least 1.
std::int64_t seconds_until(SteadyTime until, SteadyTime now) {
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(until - now).count(), 1);
}

std::optional<core::Error> hung_tool_held(const std::map<std::string, HungTool, std::less<>>& hung,
                                          const PluginEntry& entry, std::string_view tool, SteadyTime now) {
  const auto it = hung.find(tool);
  if (it == hung.end() || it->second.until <= now) return std::nullopt;
  return core::Error(fmt::format("插件「{}」的工具 {} 上次调用超时，{} 秒内不再调用（免得反复重启插件）",
                                 entry.manifest()->name, tool, seconds_until(it->second.until, now)),
                     ErrorKind::kUnavailable);
}

// Holds `tool` back after a call that ran past its limit, for twice as long
// as the time before when the one before did too.
void hold_hung_tool(std::map<std::string, HungTool, std::less<>>& hung, const PluginEntry& entry,
                    const std::string& tool, SteadyTime now) {
  HungTool& held = hung[tool];
  const std::uint32_t doublings = std::min<std::uint32_t>(held.timeouts, 3);  // 10 s << 3 passes the cap
  held.timeouts += 1;
  const std::chrono::seconds quiet = std::min(kHungToolQuiet * (std::int64_t{1} << doublings), kHungToolQuietMax);
  held.until = now + quiet;
  entry.log().log(fmt::format("[本体] 工具 {} 调用超时，{} 秒内不再调用", tool, quiet.count()));
}

// Kills and drops the session after a broken or abandoned request.
void drop_session(std::optional<PluginSession>& slot) {
  if (!slot) return;
  auto ended = slot->process().try_wait();
  if (!ended || !*ended) slot->process().kill();
  slot.reset();
}

asio::awaitable<core::Result<j::Value>> call_within(PluginSession& session, j::Value params, LogSink sink,
                                                    std::chrono::nanoseconds limit, SteadyTime now) {
  if (limit > SteadyTime::max() - now)
    co_return co_await request(session, "tools/call", std::move(params), std::move(sink));
  co_return co_await request_within(session, "tools/call", std::move(params), std::move(sink),
                                    std::chrono::ceil<std::chrono::milliseconds>(limit));
}

// call_within() with the params written already.
asio::awaitable<core::Result<ResultText>> call_text_within(PluginSession& session, std::string params, LogSink sink,
                                                           std::chrono::nanoseconds limit, SteadyTime now) {
  if (limit > SteadyTime::max() - now) {
    co_return co_await request_text(session, "tools/call", std::move(params), std::move(sink));
  }
  co_return co_await request_text_within(session, "tools/call", std::move(params), std::move(sink),
                                         std::chrono::ceil<std::chrono::milliseconds>(limit));
}

// The checks, the start of the program and the handling of a failed
// request that every call of a tool makes, under `shared`, the settings
// file as read for this call; `send(session, sink, limit, now)` makes the
// request itself.
template <typename T, typename Send>
asio::awaitable<core::Result<T>> call_through(std::shared_ptr<PluginHost> host, PluginHost::SharedSettings shared,
                                              std::string id, std::string tool, std::chrono::nanoseconds time_limit,
                                              Send send) {
  std::shared_ptr<PluginEntry> entry = host->find_plugin(id);
  if (!entry) co_return core::fail(fmt::format("没有装插件「{}」", id), ErrorKind::kNotFound);
  if (!entry->manifest()) co_return core::fail(fmt::format("插件「{}」说明书损坏", id), ErrorKind::kGone);
  const manifest::Manifest& manifest = *entry->manifest();
  if (auto declared = check_declared(*entry, tool); !declared) co_return std::unexpected(declared.error());
  const core::Result<store::Settings>& settings = *shared;
  if (settings) {
    const auto setting = settings->plugins.find(id);
    if (setting != settings->plugins.end() && !setting->second.enabled) {
      co_return core::fail(fmt::format("插件「{}」已停用", manifest.name), ErrorKind::kUnavailable);
    }
  }

  // A free lock is taken at once, without the wake-up that a wait for it costs.
  std::optional<core::AsyncMutex::Guard> held = entry->session_lock().try_lock();
  if (!held) {
    core::AsyncMutex::Guard waited = co_await entry->session_lock().lock();
    held = std::move(waited);
  }
  const core::AsyncMutex::Guard& guard = *held;
  std::map<std::string, HungTool, std::less<>>& hung = entry->hung_tools(guard);
  if (std::optional<core::Error> held = hung_tool_held(hung, *entry, tool, host->now())) {
    co_return std::unexpected(*held);
  }
  std::optional<PluginSession>& slot = entry->session(guard);
  reap_ended(*host, *entry, slot);
  if (!slot) {
    // An unreadable file may hold the plug-in's off switch: only a program
    // that runs already is called.
    if (!settings) {
      co_return core::fail(fmt::format("插件设置文件读不出来，先不启动插件「{}」", manifest.name),
                           ErrorKind::kUnavailable);
    }
    if (std::optional<core::Error> pending = retry_pending(*host, *entry)) co_return std::unexpected(*pending);
    core::Result<void> started = co_await start_program(host, entry, guard);
    if (!started) {
      co_return core::fail(fmt::format("插件「{}」启动失败：{}", manifest.name, started.error().full()),
                           ErrorKind::kPeer);
    }
  }
  if (manifest.kv_compat && manifest.kv_compat->ui_tool != tool && !reports_tool(*entry, tool)) {
    co_return core::fail(fmt::format("插件「{}」没有工具「{}」（或被隐藏了）", manifest.name, tool),
                         ErrorKind::kNotFound);
  }

  core::Result<T> answer = co_await send(*slot, entry->log(), time_limit, host->now());
  if (answer || answer.error().kind() == ErrorKind::kPeer) hung.erase(tool);
  if (answer) co_return std::move(*answer);
  const core::Error& error = answer.error();
  if (error.kind() == ErrorKind::kPeer) co_return std::unexpected(error);
  drop_session(slot);
  if (error.kind() == ErrorKind::kUnavailable) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit).count();
    const std::string what = fmt::format("调用 {} 超时（{} 毫秒）", tool, ms);
    note_exit(*host, *entry, what);
    hold_hung_tool(hung, *entry, tool, host->now());
    co_return core::fail(fmt::format("插件「{}」{}，已重启插件", manifest.name, what), ErrorKind::kPeer);
  }
  note_exit(*host, *entry, fmt::format("调用 {} 时出错：{}", tool, error.full()));
  co_return core::fail(fmt::format("插件「{}」调用失败：{}（已安排自动重启）", manifest.name, error.full()),
                       ErrorKind::kPeer);
}

// The result with its texts capped as result_text() caps them. Texts
// together hold fewer bytes than the result's text, so a result that fits
// the budget is kept as the program wrote it.
ResultText capped_text(ResultText result) {
  if (result.size <= kResultTextBytes) return result;
  const j::Value capped = result_text(value_of(result));
  ResultText out;
  j::TextWriter(out.line).value(capped);
  out.size = out.line.size();
  return out;
}

// call_tool() under `shared`, the settings file as read for this call.
asio::awaitable<core::Result<j::Value>> call_under(std::shared_ptr<PluginHost> host, PluginHost::SharedSettings shared,
                                                   std::string id, std::string tool, j::Value arguments,
                                                   std::chrono::nanoseconds time_limit) {
  j::Object params;
  params.insert_or_assign("arguments", std::move(arguments));
  params.insert_or_assign("name", tool);
  auto send = [params = j::Value(std::move(params))](PluginSession& session, LogSink sink,
                                                     std::chrono::nanoseconds limit, SteadyTime now) mutable {
    return call_within(session, std::move(params), std::move(sink), limit, now);
  };
  auto answer = co_await call_through<j::Value>(std::move(host), std::move(shared), std::move(id), std::move(tool),
                                                time_limit, std::move(send));
  if (!answer) co_return answer;
  co_return result_text(std::move(*answer));
}

}  // namespace

asio::awaitable<core::Result<j::Value>> call_tool(std::shared_ptr<PluginHost> host, std::string id, std::string tool,
                                                  j::Value arguments, std::chrono::nanoseconds time_limit) {
  PluginHost::SharedSettings shared = co_await host->shared_settings();
  co_return co_await call_under(std::move(host), std::move(shared), std::move(id), std::move(tool),
                                std::move(arguments), time_limit);
}

std::string tool_call_params(std::string_view arguments, std::string_view tool) {
  std::string params;
  params.reserve(arguments.size() + tool.size() + 32);
  params += "{\"arguments\":";
  params += arguments;
  params += ",\"name\":";
  j::TextWriter(params).string(tool);
  params += '}';
  return params;
}

asio::awaitable<core::Result<ResultText>> call_tool_text(std::shared_ptr<PluginHost> host, std::string id,
                                                         std::string tool, std::shared_ptr<const std::string> arguments,
                                                         std::chrono::nanoseconds time_limit) {
  auto send = [params = tool_call_params(*arguments, tool)](PluginSession& session, LogSink sink,
                                                            std::chrono::nanoseconds limit, SteadyTime now) mutable {
    return call_text_within(session, std::move(params), std::move(sink), limit, now);
  };
  PluginHost::SharedSettings shared = co_await host->shared_settings();
  auto answer = co_await call_through<ResultText>(std::move(host), std::move(shared), std::move(id), std::move(tool),
                                                  time_limit, std::move(send));
  if (!answer) co_return answer;
  co_return capped_text(std::move(*answer));
}

std::vector<ExposedTool> exposed_tools(const PluginHost& host) {
  const store::Settings settings = store::load_settings(host.paths());
  std::vector<PluginToolEntry> entries;
  for (const std::shared_ptr<PluginEntry>& entry : host.entries()) {
    if (!entry->manifest()) continue;
    PluginToolEntry e{entry->id(), entry->manifest()->name, true, std::nullopt, {}};
    if (auto it = settings.plugins.find(entry->id()); it != settings.plugins.end()) e.setting = it->second;
    if (e.setting && !e.setting->enabled) continue;
    e.tools = entry->status().read([](const ProcessStatus& s) { return s.tools; });
    entries.push_back(std::move(e));
  }
  return lend_tools(std::move(entries));
}

namespace {

// exposed_tools() under `settings`, narrowed to one plug-in and one tool,
// without copying the lent list.
bool exposes_under(const store::Settings& settings, const PluginHost& host, std::string_view id,
                   std::string_view tool) {
  const std::shared_ptr<PluginEntry> entry = host.find_plugin(id);
  if (!entry || !entry->manifest()) return false;
  static const std::map<std::string, bool> kNoOverrides;
  const std::map<std::string, bool>* overrides = &kNoOverrides;
  if (auto it = settings.plugins.find(entry->id()); it != settings.plugins.end()) {
    if (!it->second.enabled) return false;
    overrides = &it->second.tools;
  }
  return entry->status().read([&](const ProcessStatus& s) {
    return std::any_of(s.tools.begin(), s.tools.end(),
                       [&](const j::Value& t) { return tool_name(t) == tool && tool_lent(*overrides, t); });
  });
}

// exposes_tool() under `settings`, the settings file as read for this call.
asio::awaitable<bool> exposes_with(const std::shared_ptr<PluginHost>& host, const PluginHost::SharedSettings& settings,
                                   const std::string& id, const std::string& tool) {
  if (*settings) co_return exposes_under(**settings, *host, id, tool);
  co_return co_await host->blocking().run([&host, &id, &tool] { return plugin_exposes_tool(*host, id, tool); });
}

}  // namespace

bool plugin_exposes_tool(const PluginHost& host, std::string_view id, std::string_view tool) {
  return exposes_under(store::load_settings(host.paths()), host, id, tool);
}

asio::awaitable<bool> exposes_tool(std::shared_ptr<PluginHost> host, std::string id, std::string tool) {
  const PluginHost::SharedSettings settings = co_await host->shared_settings();
  co_return co_await exposes_with(host, settings, id, tool);
}

asio::awaitable<std::optional<core::Result<j::Value>>> call_lent_tool(std::shared_ptr<PluginHost> host, std::string id,
                                                                      std::string tool, j::Value arguments,
                                                                      std::chrono::nanoseconds time_limit) {
  PluginHost::SharedSettings settings = co_await host->shared_settings();
  if (!co_await exposes_with(host, settings, id, tool)) co_return std::nullopt;
  co_return co_await call_under(std::move(host), std::move(settings), std::move(id), std::move(tool),
                                std::move(arguments), time_limit);
}

core::Result<void> set_tool_lent(const PluginHost& host, std::string_view id, std::string_view tool,
                                 std::optional<bool> lent) {
  std::shared_ptr<PluginEntry> entry = host.find_plugin(id);
  if (!entry) return core::fail(fmt::format("没有装插件「{}」", id), ErrorKind::kNotFound);
  const bool known = entry->manifest() && (entry->manifest()->kv_compat ? reports_tool(*entry, tool)
                                                                        : declares_tool(*entry->manifest(), tool));
  if (!known) return core::fail(fmt::format("插件「{}」没有工具「{}」", id, tool), ErrorKind::kNotFound);
  std::lock_guard lock(PluginHost::settings_lock());
  store::Settings settings = store::load_settings(host.paths());
  std::map<std::string, bool>& overrides = settings.plugins[std::string(id)].tools;
  if (lent) overrides.insert_or_assign(std::string(tool), *lent);
  else overrides.erase(std::string(tool));
  return store::save_settings(host.paths(), settings);
}

}  // namespace vexa::plugins::host
