#pragma once

#include <string_view>

namespace vexa::server::mcp {

// The text of a tool or route whose subsystem this build does not have yet:
// the tool error of such a tool, and the REST answer of such a route.
inline constexpr std::string_view kNotImplemented = "该功能尚未实现";

}  // namespace vexa::server::mcp
