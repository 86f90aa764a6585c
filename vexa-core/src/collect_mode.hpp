#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace vexa::core {

// The collect policy of a tag or of a channel override.
enum class CollectMode : std::uint8_t { kAuto, kProactive, kReactive, kOnDemand };

inline constexpr std::string_view kCollectModeWords[] = {"auto", "proactive", "reactive", "on_demand"};
inline std::span<const std::string_view> json_words(std::type_identity<CollectMode>) { return kCollectModeWords; }

}  // namespace vexa::core
