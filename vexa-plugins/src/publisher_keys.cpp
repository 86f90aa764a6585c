#include "vexa-plugins/src/publisher_keys.hpp"

#include <mutex>
#include <utility>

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

// The configured keys of the process.
class ConfiguredKeys {
 public:
  void set(TrustedKeys keys) {
    const std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
  }
  TrustedKeys get() const {
    const std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  mutable std::mutex mutex_;
  // guarded by `mutex_`
  TrustedKeys keys_;
};

ConfiguredKeys& configured() {
  static ConfiguredKeys keys;
  return keys;
}

std::vector<std::string> or_built_in(std::vector<std::string> keys, std::string_view built_in) {
  if (keys.empty()) keys.emplace_back(built_in);
  return keys;
}

}  // namespace

std::vector<std::string> plugin_index_keys() { return or_built_in(configured().get().plugin_index, kPluginIndexKey); }

std::vector<std::string> release_keys() { return or_built_in(configured().get().release, kReleaseKey); }

void set_trusted_keys(TrustedKeys keys) { configured().set(std::move(keys)); }

bool trusts_test_keys() { return kTestKeys; }

}  // namespace vexa::plugins::host
