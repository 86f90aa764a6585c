#include "vexa-plugins/src/trial.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vexa-core/src/time_format.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/reconcile.hpp"
#include "vexa-plugins/src/report_writers.hpp"
#include "vexa-plugins/src/result_text.hpp"
#include "vexa-plugins/src/session.hpp"
#include "vexa-plugins/src/spawn.hpp"

namespace vexa::plugins::host {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCheckFailed = "说明书校验没过，先按 errors 改";
constexpr std::string_view kDeclarative = "声明式插件（只有技能 / 快捷问），没有程序要跑";

void add_step(TryReport& report, std::string_view step, bool ok, std::uint64_t ms, std::string detail) {
  TryStep s;
  s.step = step;
  s.ok = ok;
  s.ms = ms;
  s.detail = std::move(detail);
  report.steps.push_back(std::move(s));
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto taken = Clock::now() - since;
  if (taken < Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count());
}

// The local wall-clock time as "%H%M%S%3f": nine digits.
std::string time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{}{:03}", core::format_local(now, "%H%M%S"), ms);
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The trial folder. remove() deletes it on the blocking pool; a trial that
// ends before that (its frame destroyed on the way) leaves the deletion to
// the destructor, which hands it to the pool so that no I/O thread blocks.
class TrialFolder {
 public:
  TrialFolder(fs::path dir, core::BlockingPool pool) : dir_(std::move(dir)), pool_(std::move(pool)) {}
  ~TrialFolder() {
    if (removed_) return;
    if (pool_) {
      pool_.post([dir = dir_] { remove_quietly(dir); });
    } else {
      remove_quietly(dir_);
    }
  }
  TrialFolder(const TrialFolder&) = delete;
  TrialFolder& operator=(const TrialFolder&) = delete;

  const fs::path& path() const { return dir_; }

  asio::awaitable<void> remove() {
    removed_ = true;
    co_await pool_.run([this] { remove_quietly(dir_); });
  }

 private:
  fs::path dir_;
  core::BlockingPool pool_;
  bool removed_ = false;
};

json::Value server_info_of(const json::Value& initialize) {
  const json::Value* info = initialize.find("serverInfo");
  return info != nullptr ? *info : json::Value();
}

bool is_error_result(const json::Value& result) {
  const json::Value* flag = result.find("isError");
  return flag != nullptr && flag->kind() == json::Kind::kBool && flag->as_bool();
}

bool timed_out(const core::Error& e) { return e.kind() == core::ErrorKind::kUnavailable; }

// The handshake stage; true when it succeeded.
asio::awaitable<bool> handshake_stage(const TrialHost& host, const manifest::Manifest& manifest, PluginSession& session,
                                      LogSink sink, TryReport& report) {
  const Clock::time_point since = Clock::now();
  auto shaken = co_await within(kTryHandshakeLimit, handshake(session, host.app_version, sink));
  const std::uint64_t ms = elapsed_ms(since);
  if (!shaken) {
    std::string detail = shaken.error().full();
    if (timed_out(shaken.error())) {
      detail = fmt::format("{} 秒没有回应；检查程序是不是按行读写 JSON-RPC、有没有往标准输出打别的东西",
                           kTryHandshakeLimit.count());
    }
    add_step(report, kStepHandshake, false, ms, std::move(detail));
    co_return false;
  }
  report.server_info = server_info_of(shaken->initialize);
  ReconciledTools kept = reconcile_tools(manifest, std::move(shaken->tools));
  report.tools = std::move(kept.kept);
  report.tool_warnings = std::move(kept.notes);
  add_step(report, kStepHandshake, true, ms, fmt::format("报上来 {} 个工具（说明书里声明的）", report.tools.size()));
  co_return true;
}

// The call stage; true when the tool answered without isError.
asio::awaitable<bool> call_stage(PluginSession& session, std::string tool, json::Value arguments, LogSink sink,
                                 TryReport& report) {
  const std::string step = fmt::format("调用 {}", tool);
  json::Object params;
  params.insert_or_assign("arguments", std::move(arguments));
  params.insert_or_assign("name", std::move(tool));
  const Clock::time_point since = Clock::now();
  auto answered = co_await within(kTryCallLimit, request(session, "tools/call", json::Value(std::move(params)), sink));
  const std::uint64_t ms = elapsed_ms(since);
  if (!answered) {
    std::string detail = answered.error().full();
    if (timed_out(answered.error())) detail = fmt::format("超过 {} 秒没返回", kTryCallLimit.count());
    add_step(report, step, false, ms, std::move(detail));
    co_return false;
  }
  const bool is_error = is_error_result(*answered);
  add_step(report, step, !is_error, ms, std::string(is_error ? "工具返回 isError=true" : "成功"));
  report.call_result = result_text(std::move(*answered));
  co_return !is_error;
}

// Kills the program, waits for its end, lets the standard-error task hand
// over its last lines and keeps the tail of the trial's log.
asio::awaitable<void> wind_down(const core::BlockingPool& blocking, PluginSession& session, const LogSink& sink,
                                TryReport& report) {
  core::ChildProcess& process = session.process();
  process.kill();
  co_await blocking.run([&process] { (void)process.wait_for(kTryExitWait); });
  asio::steady_timer pause(co_await asio::this_coro::executor, kTryDrainPause);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  std::vector<std::string> lines = sink.lines();
  const std::size_t from = lines.size() > kTryTailLines ? lines.size() - kTryTailLines : 0;
  report.stderr_tail.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(from)),
                            std::make_move_iterator(lines.end()));
}

// The stages from the program start on, for a manifest with `run`.
asio::awaitable<void> run_program(const TrialHost& host, const fs::path& folder, const manifest::Manifest& manifest,
                                  std::optional<std::string> tool, json::Value arguments, TryReport& report) {
  const LogSink sink = LogSink::memory();
  const asio::any_io_executor io = co_await asio::this_coro::executor;
  const Clock::time_point since = Clock::now();
  // Declared before the program, so that an abandoned trial ends the
  // program before the folder goes.
  TrialFolder trial(store::staging_dir(host.paths) / fmt::format("try-{}-{}", manifest.id, time_stamp()),
                    host.blocking);
  SpawnEnv env;
  env.state_dir = trial.path() / store::kStateDir;
  env.data_access = manifest.data_access;
  env.app_version = host.app_version;
  env.api_base = api_base(host.bound);
  auto program = co_await host.blocking.run([&] { return spawn(io, manifest.id, folder, manifest, env, sink); });
  if (!program) {
    add_step(report, kStepStart, false, elapsed_ms(since), program.error().full());
    co_await trial.remove();
    co_return;
  }
  PluginSession session(std::move(*program));
  add_step(report, kStepStart, true, elapsed_ms(since), fmt::format("pid {}", std::max(session.process().pid(), 0)));

  bool outcome = co_await handshake_stage(host, manifest, session, sink, report);
  if (outcome && tool && !tool->empty()) {
    outcome = co_await call_stage(session, std::move(*tool), std::move(arguments), sink, report);
  }
  co_await wind_down(host.blocking, session, sink, report);
  co_await trial.remove();
  report.ok = outcome;
}

json::Value texts_value(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

json::Value step_value(const TryStep& s) {
  json::Object o;
  o.insert_or_assign("detail", s.detail);
  o.insert_or_assign("ms", s.ms);
  o.insert_or_assign("ok", s.ok);
  o.insert_or_assign("step", s.step);
  return o;
}

}  // namespace

TrialHost trial_host_of(const PluginHost& host) {
  TrialHost trial;
  trial.paths = host.paths();
  trial.app_version = host.app_version();
  trial.bound = host.server_addr();
  trial.blocking = host.blocking();
  return trial;
}

asio::awaitable<TryReport> try_run(TrialHost host, fs::path folder, std::optional<std::string> tool,
                                   json::Value arguments) {
  TryReport report;
  report.validation = co_await host.blocking.run([&] { return store::validate_folder(folder, host.app_version); });
  if (!report.validation.manifest) co_return report;
  if (!report.validation.ok) {
    add_step(report, kStepCheck, false, 0, std::string(kCheckFailed));
    co_return report;
  }
  const manifest::Manifest manifest = *report.validation.manifest;
  if (!manifest.run) {
    add_step(report, kStepCheck, true, 0, std::string(kDeclarative));
    report.ok = true;
    co_return report;
  }
  co_await run_program(host, folder, manifest, std::move(tool), std::move(arguments), report);
  co_return report;
}

json::Value try_report_to_value(const TryReport& report) {
  json::Array steps;
  steps.reserve(report.steps.size());
  for (const TryStep& s : report.steps) steps.push_back(step_value(s));
  json::Object o;
  o.insert_or_assign("ok", report.ok);
  o.insert_or_assign("validation", validation_report_to_value(report.validation));
  o.insert_or_assign("steps", std::move(steps));
  o.insert_or_assign("server_info", report.server_info);
  o.insert_or_assign("tools", json::Array(report.tools));
  o.insert_or_assign("tool_warnings", texts_value(report.tool_warnings));
  if (report.call_result) o.insert_or_assign("call_result", *report.call_result);
  o.insert_or_assign("stderr_tail", texts_value(report.stderr_tail));
  return o;
}

}  // namespace vexa::plugins::host
