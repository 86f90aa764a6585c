#include "vexa-server/src/plans/unavailable.hpp"

#include <fmt/format.h>

namespace vexa::server::plans {

core::Error not_available(std::string_view what) { return core::Error(fmt::format("此版本暂不提供「{}」功能", what)); }

}  // namespace vexa::server::plans
