#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/update/package_unpack.hpp"
#include "vexa-server/src/update/service_context.hpp"
#include "vexa-server/src/update/swap.hpp"
#include "vexa-server/src/update/update_state.hpp"
#include "vexa-server/src/net/app_state.hpp"

// Applying an update: the request's checks, then a task of its own that
// fetches the manifest again, downloads and verifies the package, unpacks
// and test-runs it, backs up the project and swaps the program, which then
// restarts the service.
namespace vexa::server::update {

// The largest package downloaded (300 MiB).
inline constexpr std::uint64_t kDownloadLimit = 314'572'800;
// How long the process may still run after it started the restart command
// before the status says the restart did not happen.
inline constexpr std::chrono::seconds kRestartLimit{120};

// The stage texts, in the order an apply passes them.
inline constexpr std::string_view kStagePrepare = "准备升级";
inline constexpr std::string_view kStageManifest = "核对新版清单";
inline constexpr std::string_view kStageDownload = "下载新版";
inline constexpr std::string_view kStageTestRun = "解开并试跑新版";
inline constexpr std::string_view kStageBackup = "升级前备份工程";
inline constexpr std::string_view kStageSwap = "替换程序，马上重启";

// What the apply uses outside the update state; the server's come from
// server_apply_parts(), tests put their own in.
struct ApplyParts {
  // Runs the unpacking and the test run.
  core::BlockingPool blocking;
  // The service context (blocking; run on `blocking`).
  std::function<core::Result<ServiceContext>()> context;
  // The backup of kind preupdate: the new snapshot's file name, none when
  // none was written.
  std::function<asio::awaitable<core::Result<std::optional<std::string>>>()> preupdate_backup;
  // Starts the restart command.
  DetachedStart start;
  std::chrono::seconds test_run_limit = kTestRunLimit;
  std::chrono::seconds restart_limit = kRestartLimit;
  // The manifest's keys; empty: the release keys.
  std::vector<std::string> keys;
};

// The parts of a server run: the blocking pool, service_context() with the
// process's service record, backup::run_backup of kind preupdate,
// start_detached().
ApplyParts server_apply_parts(const net::AppState& state);

// Stores `stage` in the state (no log).
void set_stage(UpdateShared& shared, std::string_view stage);

// `text`, or "（没变化）" when there is none.
std::string or_no_change_text(const std::optional<std::string>& text);

// The apply sequence (see the file's head); each failure is a Chinese
// message, with the failing step's error as its cause where the text says
// so. On success the restart command has been started.
asio::awaitable<core::Result<void>> apply(std::shared_ptr<UpdateShared> shared, const ApplyParts& parts);

// Runs apply(). A failure is logged ("在线升级没成：{}") and recorded
// (`installing` false, no stage, `error` its full text, then busy cleared);
// a success leaves installing and busy set, and when the process still runs
// `parts.restart_limit` later, `error` says the restart did not happen.
asio::awaitable<void> apply_task(std::shared_ptr<UpdateShared> shared, ApplyParts parts);

// Accepts an apply request (after the caller's local-machine check): the
// service context (kInvalid with its full text), then busy (kConflict
// "已经在升级了"); then installing, no error, stage "准备升级", apply_task()
// spawned on the caller's executor.
asio::awaitable<core::Result<void>> request_apply(std::shared_ptr<UpdateShared> shared, ApplyParts parts);

}  // namespace vexa::server::update
