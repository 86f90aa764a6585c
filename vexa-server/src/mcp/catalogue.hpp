#pragma once

#include <vector>

#include "vexa-core/src/json_value.hpp"

namespace vexa::server::mcp {

// The nineteen built-in tool descriptors, in catalogue order, each an object
// with `name`, `title`, `description`, `inputSchema`, `annotations` (the
// three hints) and `x_category`. Built anew at every call; always the same
// list. The texts are interface data that AI clients read: change none of
// them lightly.
std::vector<core::json::Value> builtin_tool_catalogue();

}  // namespace vexa::server::mcp
