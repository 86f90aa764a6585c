#pragma once

#include <memory>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/plans/outside.hpp"

namespace vexa::plugins::host {
class PluginHost;
}

// The plans of rolling an installed plug-in back to its kept version and of
// uninstalling it. Neither changes anything; both refer to the plug-in by
// the id exactly as requested (not trimmed).
namespace vexa::server::plugins {

// Action label "rollback_plugin"; a plug-in without a kept version gives a
// blocked plan (errors ["没有上一版"]), else the RollbackAction. Errors:
// "没有装插件「<id>」" (kNotFound). The file work runs on the host's blocking
// pool.
asio::awaitable<core::Result<plans::PluginPlan>> build_rollback_plan(
    std::shared_ptr<vexa::plugins::host::PluginHost> host, std::string id);

// Action label "uninstall_plugin"; never blocked. Errors: "没有装插件「<id>」"
// (kNotFound). The file work runs on the host's blocking pool.
asio::awaitable<core::Result<plans::PluginPlan>> build_uninstall_plan(
    std::shared_ptr<vexa::plugins::host::PluginHost> host, std::string id);

// The plan of putting back (`restore`) or moving to the trash the data that
// an interrupted upgrade or rollback left aside (store::find_kept_state()).
// Action label "restore_plugin_state" or "discard_plugin_state"; a plug-in
// without such data gives a blocked plan (errors ["没有留下的数据"]). A
// restore over a state/ that holds files warns that those files move to the
// trash. Errors: "没有装插件「<id>」" (kNotFound). The file work runs on the
// host's blocking pool.
asio::awaitable<core::Result<plans::PluginPlan>> build_kept_state_plan(
    std::shared_ptr<vexa::plugins::host::PluginHost> host, std::string id, bool restore);

}  // namespace vexa::server::plugins
