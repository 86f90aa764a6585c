#include "vexa-server/src/api/backup_settings_api.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/clients_api.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/open_data_dir.hpp"
#include "vexa-server/src/backup/runs.hpp"
#include "vexa-server/src/backup/settings_change.hpp"
#include "vexa-server/src/backup/status.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// An error answered with its whole chain of causes, of the same kind.
net::Response chain_reply(const core::Error& error) {
  return api::error_reply(core::Error(error.full(), error.kind()));
}

bool local_manageable(const net::AppState& state, const net::Request& req) {
  return api::check_local_manageable(state.mode, req.headers).has_value();
}

std::string run_answer(const backup::SnapshotResult& result) {
  return fmt::format(R"({{"file":{},"summary":{},"unchanged":{}}})",
                     result.file ? json::to_compact(json::Value(*result.file)) : std::string("null"),
                     json::to_compact(result.summary), result.unchanged);
}

// The answer `job` makes on the blocking pool; an exception it throws is
// answered as an internal error, `what` over the exception's text.
template <typename F>
asio::awaitable<net::Response> caught_answer(core::BlockingPool blocking, F job, const char* what) {
  std::optional<net::Response> answer;
  std::string thrown;
  try {
    answer = co_await blocking.run(std::move(job));
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!answer) co_return api::error_reply(core::Error(fmt::format("{}：{}", what, thrown), core::ErrorKind::kInternal));
  co_return std::move(*answer);
}

}  // namespace

asio::awaitable<net::Response> put_config(net::AppState state, net::Request req) {
  auto body = net::read_json_body<backup::BackupSettings>(req);
  if (!body) co_return std::move(body.error());
  const fs::path data_dir = state.data_dir;
  struct Checked {
    backup::BackupSettings next;
    bool dir_changed = false;
    bool protection_lowered = false;
  };
  auto check = [&]() -> core::Result<Checked> {
    auto next = backup::checked_settings(*body, backup::program_folder());
    if (!next) return core::fail(std::move(next.error()));
    const backup::BackupSettings stored = backup::load_settings(data_dir);
    return Checked{*next, backup::dir_changed(stored, *next), backup::protection_lowered(stored, *next)};
  };
  auto checked = co_await state.blocking.run(check);
  if (!checked) co_return api::error_reply(checked.error());
  auto& [next, changed, lowered] = *checked;
  if ((changed || lowered) && !local_manageable(state, req)) {
    const std::string text = changed ? backup_refusal(kBackupDirChange) : std::string(kBackupProtectionLowered);
    co_return api::error_reply(refusal(text));
  }
  auto save = [&]() { return backup::save_changed_settings(data_dir, std::move(next), changed); };
  auto saved = co_await state.blocking.run(save);
  if (!saved) co_return chain_reply(saved.error());
  co_return api::json_reply(net::kHttpOk, *saved);
}

asio::awaitable<net::Response> run_now(net::AppState state, net::Request) {
  auto result = co_await backup::run_backup(state, backup::BackupKind::kManual);
  if (!result) co_return chain_reply(result.error().with_kind(core::ErrorKind::kInternal));
  co_return net::Response::json_text(net::kHttpOk, run_answer(*result));
}

asio::awaitable<net::Response> get_status(net::AppState state, net::Request req) {
  const backup::CallerReach reach{local_manageable(state, req), net::is_local_request(req.headers)};
  const fs::path data_dir = state.data_dir;
  auto status = [&] {
    return net::Response::json_text(net::kHttpOk, json::to_compact(backup::backup_status(data_dir, reach)));
  };
  co_return co_await caught_answer(state.blocking, status, "读取备份状态失败");
}

asio::awaitable<net::Response> open_backup_dir(net::AppState state, net::Request req) {
  if (!local_manageable(state, req)) {
    co_return api::error_reply(refusal(backup_refusal(kBackupOpenDir)));
  }
  const fs::path data_dir = state.data_dir;
  launch::FolderLauncher& launcher = *state.folders;
  auto open = [&]() -> net::Response {
    const fs::path folder = backup::backup_dir(data_dir, backup::load_settings(data_dir));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return api::error_reply(
          core::Error("备份目录建不了：" + core::Error::from_system(ec).message(), core::ErrorKind::kInternal));
    if (auto opened = launcher.open(folder); !opened) {
      return api::error_reply(core::Error("打开备份目录失败：" + opened.error().message(), core::ErrorKind::kInternal));
    }
    return api::json_reply(net::kHttpOk, OpenedDataDir{true, core::display_path(folder)});
  };
  co_return co_await state.blocking.run(open);
}

asio::awaitable<net::Response> clear_logs(net::AppState state, net::Request) {
  const fs::path data_dir = state.data_dir;
  auto clear = [&] {
    return api::json_reply(net::kHttpOk, backup::clear_old_logs(data_dir, std::chrono::system_clock::now()));
  };
  co_return co_await caught_answer(state.blocking, clear, "清理日志异常");
}

}  // namespace vexa::server::api
