#pragma once

#include <memory>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/plans/outside.hpp"
#include "vexa-server/src/plugins/plan_action.hpp"

namespace vexa::plugins::host {
class PluginHost;
}

// Carrying out a confirmed plug-in plan. An install trusts nothing of the
// preview: it stages, validates and fingerprints the package again and
// refuses when the manifest id or any file changed, before the running
// plug-in is touched. The stop of the plug-in, the store's folder moves, the
// "[本体] " log line and the rebuild of the host's entry run under the
// host's ops_lock(), so that two plans never interleave; the host's
// supervision then starts the new version. Only plug-in folders,
// `.settings.json` and `.local-sources.json` change, never a project file.
namespace vexa::server::plugins {

// The summary and details of the carried-out `action` (details: install
// {"install": {dir, id, previous_version, version}, "notes": [...]},
// rollback {from_version, id, to_version}, uninstall {id, trash}). Errors
// (kConflict): "二次校验没过：<errors>", "预览之后插件 id 变了（<plan id> → <id>），
// 请重新出计划", "预览之后插件文件被改过，请重新调用 vexa_plugin_install 出计划";
// and the staging's, the fingerprint's and the store step's. File work runs
// on the host's blocking pool; the working folder of a zip is removed in
// every outcome; the lock is released on every path.
asio::awaitable<core::Result<plans::PluginApplied>> apply_plugin_plan(
    std::shared_ptr<vexa::plugins::host::PluginHost> host, std::shared_ptr<const PluginPlanAction> action);

}  // namespace vexa::server::plugins
