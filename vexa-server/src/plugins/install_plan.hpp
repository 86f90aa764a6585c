#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/plans/outside.hpp"

namespace vexa::plugins::host {
class PluginHost;
}

// The plan of installing or upgrading a plug-in from a folder or a .zip
// package on this machine: every check that is possible before anything
// changes (staging, validation, the record of an index download, the
// installed version, and a trial run of the program only for a package that
// passed every check that needs no program), described for the person who
// confirms it. Nothing installed is touched.
namespace vexa::server::plugins {

// The path argument of plug-in operations, trimmed of Unicode white space.
// Errors (kInvalid): "缺少 path（插件开发目录或 .zip 的绝对路径）" for a blank one,
// "path 要写绝对路径（服务所在电脑上的路径）：<path as given>" for one that does
// not begin with "/". Pure; any thread.
core::Result<std::string> require_abs_path(std::string_view path);

// The install or upgrade plan of the package at `path` (action label
// "install_plugin"); its action, present only when no error blocks, is an
// InstallAction (plan_action.hpp). A blocked plan still carries its summary,
// warnings and impact. Fails with require_abs_path()'s errors, the staging's
// and the fingerprint's. The file work runs on the host's blocking pool;
// only the trial's program is awaited on the calling executor. The staged
// copy of a zip is removed before it returns, also when it is abandoned.
asio::awaitable<core::Result<plans::PluginPlan>> build_install_plan(
    std::shared_ptr<vexa::plugins::host::PluginHost> host, std::string path);

}  // namespace vexa::server::plugins
