#include "vexa-server/src/plugins/plan_execution.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/downloads.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/install.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/staging.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/src/validation.hpp"
#include "vexa-server/src/plugins/plan_parts.hpp"
#include "vexa-server/src/plugins/staged_package.hpp"

namespace vexa::server::plugins {
namespace {

namespace j = core::json;
namespace store = vexa::plugins::store;
namespace host = vexa::plugins::host;
namespace registry = vexa::plugins::registry;
using plans::PluginApplied;
using HostPtr = std::shared_ptr<host::PluginHost>;

constexpr std::string_view kToolNote =
    "程序式插件会在几秒内由后台托管拉起；工具以 plugin__<id>__<工具名> 出现在 /mcp 能力清单（有的 AI 助手要重连 MCP "
    "才刷新）";
constexpr std::string_view kSkillNote = "插件带技能：到 AI 助手页对已接入的助手点「更新」，技能才会同步过去";

core::Error refused(std::string message) { return core::Error(std::move(message), core::ErrorKind::kConflict); }

// The package staged and checked again, before anything is touched.
struct Prepared {
  store::StagedSource staged;
  vexa::plugins::manifest::Manifest manifest;
  std::string source;  // what the store records as the install source
  bool from_registry = false;
};

core::Result<Prepared> prepare(const host::PluginHost& h, const InstallAction& plan) {
  store::note_upload_in_use(h.paths(), plan.path, std::filesystem::file_time_type::clock::now());
  core::Result<store::StagedSource> staged = store::stage_source(h.paths(), plan.path);
  if (!staged) return core::fail(std::move(staged.error()));
  store::ValidationReport report = store::validate_staged(*staged, h.app_version());
  if (!report.manifest || !report.ok) {
    return core::fail(refused(fmt::format("二次校验没过：{}", fmt::join(report.errors, "；"))));
  }
  if (report.manifest->id != plan.id) {
    return core::fail(
        refused(fmt::format("预览之后插件 id 变了（{} → {}），请重新出计划", plan.id, report.manifest->id)));
  }
  core::Result<std::string> fingerprint = store::fingerprint_folder(staged->root());
  if (!fingerprint) return core::fail(std::move(fingerprint.error()));
  if (*fingerprint != plan.fingerprint) {
    return core::fail(refused("预览之后插件文件被改过，请重新调用 vexa_plugin_install 出计划"));
  }
  Prepared out{std::move(*staged), std::move(*report.manifest), {}, false};
  if (std::optional<registry::DownloadMeta> meta = registry::read_download_meta(h.paths().plugins, plan.path)) {
    out.source = registry_source_text(*meta);
    out.from_registry = true;
  } else {
    out.source = core::display_path(plan.path);
  }
  return out;
}

// The display name of the rollback and uninstall answers.
std::string display_name(const host::PluginHost& h, const std::string& id) {
  const std::shared_ptr<host::PluginEntry> entry = h.find_plugin(id);
  return entry && entry->manifest() ? entry->manifest()->name : id;
}

// Runs `step` (blocking: the store's folder moves, then the log line and the
// rebuild of the entry) with `id` stopped, under the host's ops_lock.
template <typename Step>
asio::awaitable<std::invoke_result_t<Step&>> with_plugin_stopped(HostPtr h, std::string id, Step step) {
  const core::AsyncMutex::Guard held = co_await h->ops_lock().lock();
  co_await host::stop_plugin(h, id);
  co_return co_await h->blocking().run(step);
}

asio::awaitable<core::Result<PluginApplied>> install(HostPtr h, InstallAction plan) {
  auto check = [&h, &plan] { return prepare(*h, plan); };
  core::Result<Prepared> prepared = co_await h->blocking().run(check);
  if (!prepared) co_return core::fail(std::move(prepared.error()));
  const vexa::plugins::manifest::Manifest m = prepared->manifest;
  const std::string source = prepared->source;
  const bool from_registry = prepared->from_registry;
  StagedPackage package(std::move(prepared->staged), h->blocking());
  auto step = [&h, &package, &m, &source]() -> core::Result<store::InstallOutcome> {
    core::Result<store::InstallOutcome> done = store::install_staged(h->paths(), package.root(), m, source);
    if (!done) return done;
    const std::string upgrade = done->previous_version ? fmt::format("（从 {} 升级）", *done->previous_version) : "";
    host::append_log(h->paths(), done->id, fmt::format("[本体] 已安装 {}{}", done->version, upgrade));
    h->reload_installed(done->id);
    return done;
  };
  core::Result<store::InstallOutcome> done = co_await with_plugin_stopped(h, m.id, step);
  if (done && !from_registry) {
    auto remember = [&h, &plan] { registry::remember_local_folder(h->paths().plugins, plan.path); };
    co_await h->blocking().run(remember);
  }
  co_await package.release();
  if (!done) co_return core::fail(std::move(done.error()));

  j::Object outcome;
  outcome.insert_or_assign("dir", done->dir);
  outcome.insert_or_assign("id", done->id);
  outcome.insert_or_assign("previous_version",
                           done->previous_version ? j::Value(*done->previous_version) : j::Value(nullptr));
  outcome.insert_or_assign("version", done->version);
  j::Array notes{j::Value(kToolNote)};
  if (!m.skills.empty()) notes.emplace_back(kSkillNote);
  j::Object details;
  details.insert_or_assign("install", std::move(outcome));
  details.insert_or_assign("notes", std::move(notes));
  std::string summary = done->previous_version ? fmt::format("已把插件「{}」从 {} 升级到 {}", m.name,
                                                             *done->previous_version, done->version)
                                               : fmt::format("已安装插件「{}」{}", m.name, done->version);
  co_return PluginApplied{std::move(summary), std::move(details)};
}

asio::awaitable<core::Result<PluginApplied>> rollback(HostPtr h, RollbackAction plan) {
  const std::string name = display_name(*h, plan.id);
  auto step = [&h, &plan]() -> core::Result<store::RollbackOutcome> {
    core::Result<store::RollbackOutcome> done = store::rollback(h->paths(), plan.id);
    if (!done) return done;
    host::append_log(h->paths(), plan.id,
                     fmt::format("[本体] 已从 {} 回退到 {}", done->from_version, done->to_version));
    h->reload_installed(plan.id);
    return done;
  };
  core::Result<store::RollbackOutcome> done = co_await with_plugin_stopped(h, plan.id, step);
  if (!done) co_return core::fail(std::move(done.error()));
  j::Object details;
  details.insert_or_assign("from_version", done->from_version);
  details.insert_or_assign("id", plan.id);
  details.insert_or_assign("to_version", done->to_version);
  co_return PluginApplied{fmt::format("已把插件「{}」从 {} 回退到 {}", name, done->from_version, done->to_version),
                          std::move(details)};
}

asio::awaitable<core::Result<PluginApplied>> uninstall(HostPtr h, UninstallAction plan) {
  const std::string name = display_name(*h, plan.id);
  auto step = [&h, &plan]() -> core::Result<std::string> {
    core::Result<std::filesystem::path> trash = store::uninstall(h->paths(), plan.id);
    if (!trash) return core::fail(std::move(trash.error()));
    std::string shown = core::display_path(*trash);
    host::append_log(h->paths(), plan.id, fmt::format("[本体] 已卸载，文件挪到 {}", shown));
    h->reload_installed(plan.id);
    return shown;
  };
  core::Result<std::string> trash = co_await with_plugin_stopped(h, plan.id, step);
  if (!trash) co_return core::fail(std::move(trash.error()));
  j::Object details;
  details.insert_or_assign("id", plan.id);
  details.insert_or_assign("trash", *trash);
  co_return PluginApplied{fmt::format("已卸载插件「{}」，文件挪到 {}", name, *trash), std::move(details)};
}

asio::awaitable<core::Result<PluginApplied>> kept_state(HostPtr h, KeptStateAction plan) {
  const std::string name = display_name(*h, plan.id);
  auto step = [&h, &plan]() -> core::Result<std::string> {
    if (plan.restore) {
      core::Result<store::RestoredState> done = store::restore_kept_state(h->paths(), plan.id, plan.name);
      if (!done) return core::fail(std::move(done.error()));
      const std::string replaced = done->replaced ? core::display_path(*done->replaced) : std::string();
      host::append_log(h->paths(), plan.id,
                       replaced.empty()
                           ? std::string("[本体] 已恢复中断操作留下的数据 state")
                           : fmt::format("[本体] 已恢复中断操作留下的数据 state，原来的挪到 {}", replaced));
      return replaced;
    }
    core::Result<std::filesystem::path> trash = store::discard_kept_state(h->paths(), plan.id, plan.name);
    if (!trash) return core::fail(std::move(trash.error()));
    std::string shown = core::display_path(*trash);
    host::append_log(h->paths(), plan.id, fmt::format("[本体] 已丢弃中断操作留下的数据 state，挪到 {}", shown));
    return shown;
  };
  core::Result<std::string> moved = co_await with_plugin_stopped(h, plan.id, step);
  if (!moved) co_return core::fail(std::move(moved.error()));
  j::Object details;
  details.insert_or_assign("id", plan.id);
  details.insert_or_assign(plan.restore ? "replaced" : "trash", moved->empty() ? j::Value(nullptr) : j::Value(*moved));
  std::string summary =
      plan.restore
          ? (moved->empty() ? fmt::format("已把中断操作留下的数据放回插件「{}」", name)
                            : fmt::format("已把中断操作留下的数据放回插件「{}」，原来的 state 挪到 {}", name, *moved))
          : fmt::format("已丢弃插件「{}」中断操作留下的数据，挪到 {}", name, *moved);
  co_return PluginApplied{std::move(summary), std::move(details)};
}

// One call per kind of plug-in plan: a kind without its call does not
// compile. The action is the caller's copy, kept alive across the call.
struct ApplyKind {
  HostPtr& host;

  asio::awaitable<core::Result<PluginApplied>> operator()(const InstallAction& a) const {
    return install(std::move(host), a);
  }
  asio::awaitable<core::Result<PluginApplied>> operator()(const RollbackAction& a) const {
    return rollback(std::move(host), a);
  }
  asio::awaitable<core::Result<PluginApplied>> operator()(const UninstallAction& a) const {
    return uninstall(std::move(host), a);
  }
  asio::awaitable<core::Result<PluginApplied>> operator()(const KeptStateAction& a) const {
    return kept_state(std::move(host), a);
  }
};

}  // namespace

asio::awaitable<core::Result<PluginApplied>> apply_plugin_plan(HostPtr host,
                                                               std::shared_ptr<const PluginPlanAction> action) {
  const PluginPlanAction::Kind kind = action->kind();
  const ApplyKind apply{host};
  co_return co_await std::visit(apply, kind);
}

}  // namespace vexa::server::plugins
