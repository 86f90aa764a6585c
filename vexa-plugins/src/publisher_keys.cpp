#include "vexa-plugins/src/publisher_keys.hpp"

namespace vexa::plugins::host {

namespace {

#ifdef VEXA_TRUST_TEST_KEYS
// The public halves of the test pairs (vexa-plugins/tests/publisher_test_keys.hpp).
constexpr std::string_view kPluginIndexKey = "59d8b654f9d4751cb9e3b51016b74b140c4f6d56afad1aacc995de544a73031b";
constexpr std::string_view kReleaseKey = "586af0b2b1342ec431a3e8e202b7dae421fd0f80c8593cb8099c06eacfedfb10";
constexpr bool kTestKeys = true;
#else
constexpr std::string_view kPluginIndexKey = kPluginIndexPublisherKey;
constexpr std::string_view kReleaseKey = kReleasePublisherKey;
constexpr bool kTestKeys = false;
#endif

}  // namespace

std::vector<std::string> plugin_index_keys() { return {std::string(kPluginIndexKey)}; }

std::vector<std::string> release_keys() { return {std::string(kReleaseKey)}; }

bool trusts_test_keys() { return kTestKeys; }

}  // namespace vexa::plugins::host
