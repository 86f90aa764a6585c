#include "vexa-server/src/update/apply.hpp"

#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/versions.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/backup/runs.hpp"
#include "vexa-server/src/launch/detached_start.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/src/update/manifest.hpp"
#include "vexa-server/src/update/release_client.hpp"

namespace vexa::server::update {

namespace fs = std::filesystem;
namespace registry = vexa::plugins::registry;

namespace {

constexpr std::string_view kUpdateLog = "orvanta::update";

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

// The package's address: `url` trimmed, resolved against the manifest's
// own address, then admitted by the address rule.
core::Result<registry::CheckedUrl> package_address(const FetchedManifest& fetched, const ReleasePackage& package) {
  auto resolved = core::resolve_url(fetched.address, core::trim_unicode(package.url));
  if (!resolved) return core::fail(peer(fmt::format("安装包地址不对：{}", package.url)));
  return registry::check_url(resolved->href());
}

std::uint64_t download_limit(const ReleasePackage& package) {
  return package.size >= 1 && package.size < kDownloadLimit ? package.size : kDownloadLimit;
}

core::Result<void> check_body(const std::string& body, const ReleasePackage& package) {
  if (package.size != 0 && body.size() != package.size) {
    return core::fail(peer(fmt::format("下载的安装包大小（{}）和清单（{}）对不上，没升级", body.size(), package.size)));
  }
  const std::string digest = core::sha256_hex(body);
  if (package.sha256.size() != digest.size() || !core::iequals_ascii(package.sha256, digest)) {
    return core::fail(peer("安装包的 SHA-256 和清单对不上（可能被篡改），没升级"));
  }
  return {};
}

// Steps up to the verified package in memory.
asio::awaitable<core::Result<std::pair<ReleaseManifest, std::string>>> fetch_package(UpdateShared& shared,
                                                                                     const ApplyParts& parts) {
  auto fetched = co_await fetch_manifest(shared.outward(), parts.keys);
  if (!fetched) co_return core::fail(std::move(fetched.error()));
  const ReleaseManifest& manifest = fetched->manifest;
  if (vexa::plugins::store::compare_versions(manifest.version, core::kVersion) <= 0) {
    co_return core::fail(peer(fmt::format("已经是最新版了（{}）", core::kVersion)));
  }
  const auto package = manifest.platforms.find(std::string(net::kPlatform));
  if (package == manifest.platforms.end()) {
    co_return core::fail(peer(fmt::format("新版 {} 没有这台机器（{}）能用的安装包", manifest.version, net::kPlatform)));
  }
  auto address = package_address(*fetched, package->second);
  if (!address) co_return core::fail(std::move(address.error()));
  set_stage(shared, kStageDownload);
  auto client = http_client(shared.outward(), kPackageTimeout);
  if (!client) co_return core::fail(std::move(client.error()));
  auto body = co_await update::fetch_bytes(*client, std::move(*address), download_limit(package->second));
  if (!body) co_return core::fail(std::move(body.error()));
  if (auto checked = check_body(*body, package->second); !checked) co_return core::fail(std::move(checked.error()));
  co_return std::pair{fetched->manifest, std::move(*body)};
}

// Empties and makes the staging folder, then unpacks and test-runs there.
asio::awaitable<core::Result<fs::path>> unpack_and_test(const fs::path& staging, std::string package,
                                                        std::string version, const ApplyParts& parts) {
  auto job = [&]() -> core::Result<fs::path> {
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return core::fail(core::Error::from_system(ec));
    return test_run_new_exe(staging, package, version, parts.test_run_limit);
  };
  try {
    co_return co_await parts.blocking.run(job);
  } catch (const std::exception& e) {
    co_return core::fail(core::Error(fmt::format("解包任务异常：{}", e.what()), core::ErrorKind::kInternal));
  }
}

void record_failure(UpdateShared& shared, const core::Error& error) {
  const std::string text = error.full();
  core::log::warn(kUpdateLog, "在线升级没成：{}", text);
  shared.change([&](UpdateStatus& s) {
    s.installing = false;
    s.stage.reset();
    s.error = text;
    shared.busy().store(false);
  });
}

}  // namespace

ApplyParts server_apply_parts(const net::AppState& state) {
  ApplyParts parts;
  parts.blocking = state.blocking;
  parts.context = [shared = state.update] { return service_context(shared->service_name()); };
  parts.preupdate_backup = [state]() -> asio::awaitable<core::Result<std::optional<std::string>>> {
    auto done = co_await backup::run_backup(state, backup::BackupKind::kPreupdate);
    if (!done) co_return core::fail(std::move(done.error()));
    co_return std::move(done->file);
  };
  parts.start = launch::start_detached;
  return parts;
}

void set_stage(UpdateShared& shared, std::string_view stage) {
  shared.change([stage](UpdateStatus& s) { s.stage = std::string(stage); });
}

std::string or_no_change_text(const std::optional<std::string>& text) { return text.value_or("（没变化）"); }

asio::awaitable<core::Result<void>> apply(std::shared_ptr<UpdateShared> shared, const ApplyParts& parts) {
  auto context = co_await parts.blocking.run(parts.context);
  if (!context) co_return core::fail(std::move(context.error()));
  set_stage(*shared, kStageManifest);
  auto package = co_await fetch_package(*shared, parts);
  if (!package) co_return core::fail(std::move(package.error()));
  const std::string version = package->first.version;
  set_stage(*shared, kStageTestRun);
  auto program =
      co_await unpack_and_test(shared->updates_dir() / "staging", std::move(package->second), version, parts);
  if (!program) co_return core::fail(std::move(program.error()));
  set_stage(*shared, kStageBackup);
  auto backed_up = co_await parts.preupdate_backup();
  if (!backed_up)
    co_return core::fail(
        core::Error("升级前备份工程失败，没升级", core::ErrorKind::kInternal).caused_by(backed_up.error()));
  core::log::info(kUpdateLog, "升级前备份：{}", or_no_change_text(*backed_up));
  set_stage(*shared, kStageSwap);
  auto swap = [&] {
    return swap_and_restart(context->exe, context->service_name, *program, version, shared->updates_dir(), parts.start);
  };
  co_return co_await parts.blocking.run(swap);
}

asio::awaitable<void> apply_task(std::shared_ptr<UpdateShared> shared, ApplyParts parts) {
  auto done = co_await update::apply(shared, parts);
  if (!done) {
    record_failure(*shared, done.error());
    co_return;
  }
  // The restart command stops this process; still running after the limit,
  // the restart did not happen. installing and busy stay: a second apply
  // would move the only copy of the previous program aside, so the notice
  // stays as long as they do, whatever a later release check finds.
  asio::steady_timer timer(co_await asio::this_coro::executor, parts.restart_limit);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  shared->pin_error("服务没有按时重启；新程序已放好，请手动重启服务");
}

asio::awaitable<core::Result<void>> request_apply(std::shared_ptr<UpdateShared> shared, ApplyParts parts) {
  auto context = co_await parts.blocking.run(parts.context);
  if (!context) co_return core::fail(core::Error(context.error().full(), core::ErrorKind::kInvalid));
  if (shared->busy().exchange(true)) co_return core::fail("已经在升级了", core::ErrorKind::kConflict);
  shared->change([](UpdateStatus& s) {
    s.installing = true;
    s.error.reset();
    s.stage = std::string(kStagePrepare);
  });
  asio::co_spawn(co_await asio::this_coro::executor, apply_task(std::move(shared), std::move(parts)),
                 core::logged_detached("update apply", kUpdateLog));
  co_return core::Result<void>{};
}

}  // namespace vexa::server::update
