#pragma once

#include <string_view>

#include "vexa-core/src/error.hpp"

namespace vexa::server::plans {

// The text of a route or tool whose subsystem this build does not have yet.
inline constexpr std::string_view kNotImplemented = "该功能尚未实现";

// The error of an action that this build does not offer yet.
core::Error not_available(std::string_view what);

}  // namespace vexa::server::plans
