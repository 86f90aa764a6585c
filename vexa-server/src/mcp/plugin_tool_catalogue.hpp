#pragma once

#include <vector>

#include "vexa-core/src/json_value.hpp"

namespace vexa::server::mcp {

// The eight plug-in management tool descriptors, in catalogue order (spec,
// list, scaffold, validate, try, logs, install, toggle), each in the shape
// of the built-in ones with `x_category` "插件开发". No schema carries a
// default or a bound: those are stated in the descriptions and applied by
// run_plugin_tool(). Built anew at every call; always the same list. The
// texts are interface data that AI clients read.
std::vector<core::json::Value> plugin_tool_descriptors();

}  // namespace vexa::server::mcp
