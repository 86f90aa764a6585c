#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the publisher of the program signs: the domain tag put in front of
// each kind of signed document, and the public keys that verify them. The
// built-in keys are constants of the program; an operator who runs an own
// update server or plug-in index configures the keys of that use instead
// (set_trusted_keys). Only public halves are ever in the repository; the
// publisher's pairs are made, and their private halves kept, away from every
// repository and build machine.
namespace vexa::plugins::host {

// The official plug-in index (21 bytes).
inline constexpr std::string_view kPluginIndexTag = "orvanta-plugin-index\n";
// Release manifests (16 bytes).
inline constexpr std::string_view kReleaseTag = "orvanta-release\n";

// The publisher's public keys, 64 lower-case hexadecimal digits each. Until
// the publisher's pairs are made both are 32 zero bytes, an encoding of small
// order that verification refuses: such a build accepts no official index and
// no release manifest.
inline constexpr std::string_view kPluginIndexPublisherKey =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kReleasePublisherKey =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The keys an operator configured, each 64 hexadecimal digits; an empty
// list keeps the built-in key of that use.
struct TrustedKeys {
  std::vector<std::string> plugin_index;
  std::vector<std::string> release;
};

// The key lists that the verifying fetches use unless they are given their
// own: the configured keys of that use when set_trusted_keys() named some;
// else the publisher's key of that use, or, in a tree configured with
// VEXA_TRUST_TEST_KEYS (only Debug trees may be), the public half of the test
// pair of that use instead (its private half lies in the tests' fixtures).
// Any thread.
std::vector<std::string> plugin_index_keys();
std::vector<std::string> release_keys();

// Makes `keys` the configured keys of the process, replacing earlier ones
// (empty lists: the built-in keys again). Called at start, from the
// configuration, before any verifying fetch; any thread.
void set_trusted_keys(TrustedKeys keys);

// True in a tree that trusts the test keys; the server warns of it at start.
bool trusts_test_keys();

}  // namespace vexa::plugins::host
