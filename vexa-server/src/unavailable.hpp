#pragma once

#include <string_view>

#include "vexa-core/src/error.hpp"

namespace vexa::server {

// The error of an action that this build does not offer yet.
core::Error not_available(std::string_view what);

}  // namespace vexa::server
