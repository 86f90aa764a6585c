#pragma once

// The loopback release server of the self-update tests: a FakeHttpServer
// (link vexa_fake_http) that serves /orvanta/latest.json and its signature,
// signed with the private half of the test release pair, beside the paths of
// the loopback registry (redirect chains, error statuses, oversized bodies).

#include <string>
#include <string_view>
#include <utility>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/tests/publisher_test_keys.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::server::testing {

inline constexpr std::string_view kManifestPath = "/orvanta/latest.json";
inline constexpr std::string_view kSignaturePath = "/orvanta/latest.json.sig";

// The 64 signature bytes of `manifest` under the test release key.
inline std::string release_signature(std::string_view manifest) {
  const std::string seed = *core::hex_decode(vexa::testing::kTestReleaseSeed);
  return *core::ed25519_sign(seed, std::string(vexa::plugins::host::kReleaseTag) + std::string(manifest));
}

class ReleaseServer {
 public:
  // The registry paths of vexa::testing::RegistryServer for `limit`, and a
  // manifest of version 0.3.0 with a package for every platform key.
  explicit ReleaseServer(std::size_t limit = 262'144) : registry_(limit) {
    publish(R"({"schema":1,"version":"0.3.0","notes":"修复","pub_date":"2026-12-01","platforms":{)"
            R"("linux-x86_64":{"url":"orvanta.zip","sha256":")" +
            std::string(64, 'a') + R"(","size":10}}})");
  }

  // Serves `manifest` with its signature as 128 hexadecimal digits.
  void publish(std::string manifest) {
    const std::string sig = core::hex_encode(release_signature(manifest));
    publish(std::move(manifest), sig);
  }
  // Serves `manifest` with `signature` as the text of the signature file.
  void publish(std::string manifest, std::string signature) {
    http().on(std::string(kManifestPath), vexa::testing::FakeAnswer{.body = std::move(manifest)});
    http().on(std::string(kSignaturePath), vexa::testing::FakeAnswer{.body = std::move(signature)});
  }

  std::string manifest_url() const { return registry_.url(kManifestPath); }
  std::string url(std::string_view path) const { return registry_.url(path); }
  vexa::testing::FakeHttpServer& http() { return registry_.http(); }
  // Requests for the manifest and its signature so far.
  std::size_t manifest_requests() { return http().count(kManifestPath) + http().count(kSignaturePath); }

 private:
  vexa::testing::RegistryServer registry_;
};

}  // namespace vexa::server::testing
