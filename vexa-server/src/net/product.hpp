#pragma once

#include <string_view>

// What this build is: the product and the platform it was built for, as the
// server reports them (the version is core::kVersion).
namespace vexa::server::net {

inline constexpr std::string_view kProductName = "Orvanta";

// The operating system and the processor architecture, joined by "-".
#if defined(_WIN32)
inline constexpr std::string_view kPlatformOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformOs = "macos";
#else
inline constexpr std::string_view kPlatformOs = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatform = kPlatformOs == "windows" ? "windows-x86_64"
                                              : kPlatformOs == "macos" ? "macos-x86_64"
                                                                       : "linux-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatform = kPlatformOs == "windows" ? "windows-aarch64"
                                              : kPlatformOs == "macos" ? "macos-aarch64"
                                                                       : "linux-aarch64";
#else
#error "unknown processor architecture"
#endif

}  // namespace vexa::server::net
