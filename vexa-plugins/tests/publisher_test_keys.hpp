#pragma once

// The test pairs whose public halves a tree configured with
// VEXA_TRUST_TEST_KEYS trusts (vexa-plugins/src/publisher_keys.cpp): fixtures
// sign an index or a release manifest with these private keys (32-byte
// Ed25519 seeds, hexadecimal). Throwaway pairs, made for the tests alone.

#include <string_view>

namespace vexa::testing {

inline constexpr std::string_view kTestPluginIndexSeed =
    "f3383a4ed41fa1e1799d501b18ebaef3f972ac28d22cda60a243519062b58d8f";
inline constexpr std::string_view kTestReleaseSeed = "2501dc5579013d05f7be39d93a6f3364457da2b3dc4f2d6fa197aab5911bbfc0";

}  // namespace vexa::testing
