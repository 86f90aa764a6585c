#pragma once

#include <memory>

#include "vexa-plugins/src/host.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"

// The plug-in side of the tool catalogue over the server's plug-in host.
namespace vexa::server::mcp {

// Lends what the host lends (vexa::plugins::host::exposed_tools()), versioned by
// the host's tools generation and a watch of the plug-ins' settings file
// (none until the first exposed_tools(), or where no watch can be had);
// its management tools are mcp::plugin_tool_descriptors(), and
// mcp::run_plugin_tool() runs them and the lent tools over `host`.
// exposed_tools() blocks on the file system: call it on the blocking pool;
// catalogue_version() never blocks. `host` must not be null.
std::shared_ptr<const PluginTools> host_plugin_tools(std::shared_ptr<vexa::plugins::host::PluginHost> host);

}  // namespace vexa::server::mcp
