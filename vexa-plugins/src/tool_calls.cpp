#include "vexa-plugins/src/tool_calls.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"

#include "vexa-plugins/src/calls_in_flight.hpp"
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
                                          const PluginEntry& entry, std::string_view tool, std::string_view key,
                                          SteadyTime now) {
  const auto it = hung.find(key);
  if (it == hung.end() || it->second.until <= now) return std::nullopt;
  return core::Error(fmt::format("插件「{}」的工具 {} 上次调用超时，{} 秒内不再调用（免得反复重启插件）",
                                 entry.manifest()->name, tool, seconds_until(it->second.until, now)),
                     ErrorKind::kUnavailable);
}

// Holds `tool` back after a call that ran past its limit, for twice as long
// as the time before when the one before did too.
void hold_hung_tool(std::map<std::string, HungTool, std::less<>>& hung, const PluginEntry& entry,
                    const std::string& tool, const std::string& key, SteadyTime now) {
  HungTool& held = hung[key];
  const std::uint32_t doublings = std::min<std::uint32_t>(held.timeouts, 3);  // 10 s << 3 passes the cap
  held.timeouts += 1;
  const std::chrono::seconds quiet = std::min(kHungToolQuiet * (std::int64_t{1} << doublings), kHungToolQuietMax);
  held.until = now + quiet;
  entry.log().log(fmt::format("[本体] 工具 {} 调用超时，{} 秒内不再调用", tool, quiet.count()));
}

// The entry's session lock; a free lock is taken at once, without the
// wake-up that a wait for it costs.
asio::awaitable<core::AsyncMutex::Guard> lock_session(PluginEntry& entry) {
  if (std::optional<core::AsyncMutex::Guard> held = entry.session_lock().try_lock()) co_return std::move(*held);
  co_return co_await entry.session_lock().lock();
}

// Kills and drops the session after a broken or abandoned request.
void drop_session(std::optional<PluginSession>& slot) {
  if (!slot) return;
  auto ended = slot->process().try_wait();
  if (!ended || !*ended) slot->process().kill();
  slot.reset();
}

// The request's limit: none when `limit` from `now` cannot be represented.
std::optional<std::chrono::milliseconds> request_limit(std::chrono::nanoseconds limit, SteadyTime now) {
  if (limit > SteadyTime::max() - now) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(limit);
}

asio::awaitable<core::Result<j::Value>> call_within(CallsInFlight& calls, j::Value params, LogSink sink,
                                                    std::chrono::nanoseconds limit, SteadyTime now) {
  core::Result<ResultText> answer =
      co_await calls.request("tools/call", sorted_text(std::move(params)), std::move(sink), request_limit(limit, now));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return value_of(*answer);
}

// call_within() with the params written already.
asio::awaitable<core::Result<ResultText>> call_text_within(CallsInFlight& calls, std::string params, LogSink sink,
                                                           std::chrono::nanoseconds limit, SteadyTime now) {
  co_return co_await calls.request("tools/call", std::move(params), std::move(sink), request_limit(limit, now));
}

// How long a program that serves several calls at once has to answer a
// ping after one of its calls ran past its limit: one that does is stuck
// on that call's device alone and keeps running.
constexpr std::chrono::milliseconds kStillAnswers{2000};

// The checks, the start of the program and the handling of a failed
// request that every call of a tool makes, under `shared`, the settings
// file as read for this call; `send(session, sink, limit, now)` makes the
// request itself.
template <typename T, typename Send>
asio::awaitable<core::Result<T>> call_through(std::shared_ptr<PluginHost> host, PluginHost::SharedSettings shared,
                                              std::string id, std::string tool, std::string hold_key,
                                              std::chrono::nanoseconds time_limit, Send send) {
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

  // The session lock is held for the checks and the start only: the
  // request itself waits without it, beside the other calls in flight.
  std::shared_ptr<CallsInFlight> calls;
  {
    const core::AsyncMutex::Guard guard = co_await lock_session(*entry);
    std::map<std::string, HungTool, std::less<>>& hung = entry->hung_tools(guard);
    if (std::optional<core::Error> held = hung_tool_held(hung, *entry, tool, hold_key, host->now())) {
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
    calls = slot->calls();
  }

  core::Result<T> answer = co_await send(*calls, entry->log(), time_limit, host->now());
  const bool timed_out = !answer && answer.error().kind() == ErrorKind::kUnavailable;
  // A program that serves one call at a time is stuck on this one.
  bool alive = false;
  if (timed_out && calls->at_once() > 1) {
    LogSink sink = entry->log();
    alive = co_await calls->still_answers(std::move(sink), kStillAnswers);
  }

  const core::AsyncMutex::Guard guard = co_await lock_session(*entry);
  std::map<std::string, HungTool, std::less<>>& hung = entry->hung_tools(guard);
  if (answer || answer.error().kind() == ErrorKind::kPeer) hung.erase(hold_key);
  if (answer) co_return std::move(*answer);
  const core::Error& error = answer.error();
  if (error.kind() == ErrorKind::kPeer) co_return std::unexpected(error);
  // Another call may have ended this session (and recorded why) meanwhile.
  std::optional<PluginSession>& slot = entry->session(guard);
  const bool current = slot && slot->calls_made() == calls;
  if (timed_out) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit).count();
    const std::string what = fmt::format("调用 {} 超时（{} 毫秒）", tool, ms);
    hold_hung_tool(hung, *entry, tool, hold_key, host->now());
    if (alive) co_return core::fail(fmt::format("插件「{}」{}", manifest.name, what), ErrorKind::kPeer);
    if (current) {
      drop_session(slot);
      note_exit(*host, *entry, what);
    }
    co_return core::fail(fmt::format("插件「{}」{}，已重启插件", manifest.name, what), ErrorKind::kPeer);
  }
  if (current) {
    drop_session(slot);
    note_exit(*host, *entry, fmt::format("调用 {} 时出错：{}", tool, error.full()));
  }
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
  std::string key = hold_key(tool, arguments);
  j::Object params;
  params.insert_or_assign("arguments", std::move(arguments));
  params.insert_or_assign("name", tool);
  auto send = [params = j::Value(std::move(params))](CallsInFlight& calls, LogSink sink, std::chrono::nanoseconds limit,
                                                     SteadyTime now) mutable {
    return call_within(calls, std::move(params), std::move(sink), limit, now);
  };
  auto answer = co_await call_through<j::Value>(std::move(host), std::move(shared), std::move(id), std::move(tool),
                                                std::move(key), time_limit, std::move(send));
  if (!answer) co_return answer;
  co_return result_text(std::move(*answer));
}

}  // namespace

std::string hold_key(std::string_view tool, const j::Value& arguments) {
  std::string key(tool);
  const j::Value* params = arguments.kind() == j::Kind::kObject ? arguments.find("params") : nullptr;
  if (params == nullptr) return key;
  key += '\n';
  key += j::to_compact(*params);
  return key;
}

std::string hold_key_of_text(std::string_view tool, std::string_view arguments) {
  std::string key(tool);
  // The text was written with its objects in key order; read without a tree,
  // "params" is found as it stands there.
  j::Reader reader(arguments, j::Form::kText);
  if (!reader.enter_object()) return key;
  for (;;) {
    auto name = reader.next_key();
    if (!name || !*name || !reader.member_value()) return key;
    const bool params = **name == "params";
    const std::size_t at = reader.offset();
    if (!reader.skip()) return key;
    if (!params) continue;
    key += '\n';
    key += core::trim_unicode(arguments.substr(at, reader.offset() - at));
    return key;
  }
}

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
  auto send = [params = tool_call_params(*arguments, tool)](CallsInFlight& calls, LogSink sink,
                                                            std::chrono::nanoseconds limit, SteadyTime now) mutable {
    return call_text_within(calls, std::move(params), std::move(sink), limit, now);
  };
  std::string key = hold_key_of_text(tool, *arguments);
  PluginHost::SharedSettings shared = co_await host->shared_settings();
  auto answer = co_await call_through<ResultText>(std::move(host), std::move(shared), std::move(id), std::move(tool),
                                                  std::move(key), time_limit, std::move(send));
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
