#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/api_base.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-plugins/src/validation.hpp"

// The trial run of a plug-in folder before it is installed: the folder
// check, then the program started in isolation with a throwaway data folder,
// the MCP handshake, at most one tool call, and a report of every stage with
// its timing, the tools offered and the last lines the program wrote to
// standard error. Nothing of it touches the installed plug-ins, their
// settings, data folders or logs; the program never joins the plug-in table.
namespace vexa::plugins::host {

namespace json = core::json;

// The limits of one trial.
inline constexpr std::chrono::seconds kTryHandshakeLimit{10};
inline constexpr std::chrono::seconds kTryCallLimit{10};
inline constexpr std::chrono::seconds kTryExitWait{3};
// The pause after the exit in which the standard-error task hands over its last lines.
inline constexpr std::chrono::milliseconds kTryDrainPause{50};
// The lines of the trial's log that the report keeps (the last ones).
inline constexpr std::size_t kTryTailLines = 60;

// The stage names of a report.
inline constexpr std::string_view kStepCheck = "校验";
inline constexpr std::string_view kStepStart = "启动";
inline constexpr std::string_view kStepHandshake = "握手（initialize + tools/list）";

// One stage of a trial.
struct TryStep {
  std::string step;
  bool ok = false;
  std::uint64_t ms = 0;  // the stage's duration in whole milliseconds; 0 for the check
  std::string detail;

  friend bool operator==(const TryStep&, const TryStep&) = default;
};

// What a trial found; the caller owns it.
struct TryReport {
  bool ok = false;  // every stage that ran succeeded (see try_run())
  store::ValidationReport validation;
  std::vector<TryStep> steps;      // in the order the stages ran
  json::Value server_info;         // initialize's "serverInfo"; null without it
  std::vector<json::Value> tools;  // the reported tools that the host keeps
  std::vector<std::string> tool_warnings;
  std::optional<json::Value> call_result;  // the tool's answer, its texts capped
  std::vector<std::string> stderr_tail;    // the last kTryTailLines lines of the trial's log
};

// What a trial needs of the plug-in host.
struct TrialHost {
  store::PluginPaths paths;     // the trial folder lies in <plugins>/.staging
  std::string app_version;      // for the manifest check and the program's environment
  BoundAddressSource bound;     // the server's address, for VEXA_API_BASE
  core::BlockingPool blocking;  // where the folder work and the program start run
};

// What a trial of `host`'s plug-ins takes from it.
TrialHost trial_host_of(const PluginHost& host);

// Tries the plug-in in `folder`; never fails: every problem is a stage
// that is not ok. The folder is checked on `host.blocking`; a folder whose
// manifest cannot be read gives a report without stages; a manifest that
// breaks a rule gives the one stage "校验" (not ok); one without `run` gives
// "校验" (ok) and an ok report. Otherwise the program is started on the
// blocking pool in the tried folder with the state folder
// `<plugins>/.staging/try-<id>-<%H%M%S%3f>/state` (every requested data
// area counts as granted), and the stages follow: "启动", the handshake
// within kTryHandshakeLimit, and, only after a handshake and when `tool` is
// a non-empty text, one "tools/call" of `tool` with `arguments` unchanged
// within kTryCallLimit ("调用 <tool>"), whether or not the host keeps that
// tool. Then the program is killed, awaited up to kTryExitWait (on the
// blocking pool), the log drained for kTryDrainPause and its tail copied;
// the trial folder is removed in every outcome (errors ignored). A trial
// whose caller abandons it (cancelled, or its frame destroyed) ends its
// program first and then removes the folder on the blocking pool. Only the
// program's pipes and timers are awaited on the calling executor.
asio::awaitable<TryReport> try_run(TrialHost host, std::filesystem::path folder, std::optional<std::string> tool,
                                   json::Value arguments);

// The report as a JSON value (objects sorted by key): `ok`, `validation`
// (validation_report_to_value()), `steps` (each `step`, `ok`, `ms`,
// `detail`), `server_info`, `tools`, `tool_warnings`, `call_result` only
// when an answer came, `stderr_tail`.
json::Value try_report_to_value(const TryReport& report);

}  // namespace vexa::plugins::host
