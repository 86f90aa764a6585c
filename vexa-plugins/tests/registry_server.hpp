#pragma once

// The loopback registry of the tests: a FakeHttpServer (link vexa_fake_http)
// whose paths give the answers a registry client must cope with, and an
// index server: scripted index.json bodies, their signatures made with the
// private half of the plug-in index test pair, which the process trusts while
// the server lives, and packages. It speaks plain
// http on 127.0.0.1, which the address rule admits as insecure; tests point
// the official source at it with VEXA_OFFICIAL_PLUGINS_URL=official_url().

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/tests/publisher_test_keys.hpp"

namespace vexa::testing {

// The scripted index bodies.
enum class IndexBody {
  kValid,           // schema 1, named "测试插件源": five entries that pass the entry check, one that fails it
  kEmpty,           // {}
  kSchema2,         // a newer format
  kInvalidJson,     // not JSON at all
  kRepeatedMember,  // an entry that gives "id" twice
};

// How a signature file is written.
enum class SignatureForm {
  kHex,        // 128 hexadecimal digits and a line feed
  kBase64,     // standard alphabet, padded
  kBase64Url,  // URL-safe alphabet, unpadded
  kWrong,      // a well-formed signature of other content
  kMissing,    // no file: 404
};

// For its lifetime, the process trusts the public halves of the test pairs
// as the keys an operator configured (vexa-plugins/src/publisher_keys.hpp):
// what the loopback servers sign verifies in any tree, the release tree too,
// whose built-in keys are the publisher's. At the end the built-in keys are
// back.
class TrustedTestKeys {
 public:
  TrustedTestKeys() {
    plugins::host::set_trusted_keys({{public_half(kTestPluginIndexSeed)}, {public_half(kTestReleaseSeed)}});
  }
  ~TrustedTestKeys() { plugins::host::set_trusted_keys({}); }
  TrustedTestKeys(const TrustedTestKeys&) = delete;
  TrustedTestKeys& operator=(const TrustedTestKeys&) = delete;

 private:
  static std::string public_half(std::string_view seed) {
    return core::hex_encode(*core::ed25519_public_key(*core::hex_decode(seed)));
  }
};

class RegistryServer {
 public:
  // Where the official index is served, and its packages.
  static constexpr std::string_view kOfficialPath = "/orvanta/plugins/index.json";
  static constexpr std::string_view kGoodPackage = "/orvanta/plugins/packages/good.zip";
  static constexpr std::string_view kNotZipPackage = "/orvanta/plugins/packages/not-zip.zip";

  // The paths, for a client whose byte limit is `limit`:
  //   /missing 404, /broken 500, /empty 204 without body;
  //   /exact a body of `limit` bytes;
  //   /over a Content-Length one byte above it, the body held back for good;
  //   /chunked-over a chunked body one byte above it;
  //   /cut a chunked body broken off in the middle;
  //   /chain<n>/0 a chain of n redirects ending in /chain<n>/<n> ("end"), for n 4 and 5;
  //   /to-public a redirect to http://8.8.8.8/;
  //   /slow an answer held back for good.
  explicit RegistryServer(std::size_t limit = 4096) {
    using namespace std::chrono_literals;
    http_.on("/missing", FakeAnswer{.status = 404, .body = "not here"});
    http_.on("/broken", FakeAnswer{.status = 500, .body = "failed"});
    http_.on("/empty", FakeAnswer{.status = 204});
    http_.on("/exact", FakeAnswer{.body = std::string(limit, 'e')});
    http_.on("/over", FakeAnswer{.body = std::string(limit + 1, 'o'), .body_delay = 60s});
    const std::string half((limit + 1) / 2, 'c');
    http_.on("/chunked-over", FakeAnswer{.chunks = {half, std::string(limit + 1 - half.size(), 'c')}});
    http_.on("/cut", FakeAnswer{.chunks = {"first piece"}, .cut_off = true});
    for (const std::size_t hops : {4u, 5u}) {
      for (std::size_t i = 0; i < hops; ++i) {
        http_.on(fmt::format("/chain{}/{}", hops, i),
                 FakeAnswer{.status = 302, .headers = {{"Location", fmt::format("/chain{}/{}", hops, i + 1)}}});
      }
      http_.on(fmt::format("/chain{}/{}", hops, hops), FakeAnswer{.body = "end"});
    }
    http_.on("/to-public", FakeAnswer{.status = 302, .headers = {{"Location", "http://8.8.8.8/"}}});
    http_.on("/slow", FakeAnswer{.body = "late", .head_delay = 60s});
    set_good_package(std::string(kEmptyZip));
    http_.on(std::string(kNotZipPackage), FakeAnswer{.body = std::string(kNotZip)});
    serve_official(IndexBody::kValid);
  }

  std::string url(std::string_view path) const { return http_.url(path); }
  std::string official_url() const { return url(kOfficialPath); }
  FakeHttpServer& http() { return http_; }

  // Serves `body` at `path` and its signature at `path` + ".sig" in `form`.
  void serve_index(std::string_view path, std::string body, SignatureForm form = SignatureForm::kHex) {
    const std::string sig_path = std::string(path) + ".sig";
    if (form == SignatureForm::kMissing) {
      http_.on(sig_path, FakeAnswer{.status = 404, .body = "no signature"});
    } else {
      http_.on(sig_path, FakeAnswer{.body = signature_text(body, form)});
    }
    http_.on(std::string(path), FakeAnswer{.body = std::move(body)});
  }
  void serve_index(std::string_view path, IndexBody body, SignatureForm form = SignatureForm::kHex) {
    serve_index(path, index_body(body), form);
  }
  void serve_official(IndexBody body, SignatureForm form = SignatureForm::kHex) {
    serve_index(kOfficialPath, index_body(body), form);
  }

  // The good package (a ZIP archive; by default an empty one); the valid
  // index announces its size and SHA-256 as they are when it is made.
  void set_good_package(std::string bytes) {
    good_package_ = std::move(bytes);
    http_.on(std::string(kGoodPackage), FakeAnswer{.body = good_package_});
  }
  const std::string& good_package() const { return good_package_; }

  // A body of the kind `body`. The valid index's entries, by id:
  //   demo-relative  the good package and an icon, both relative to the index
  //   demo-absolute  the same, both absolute
  //   demo-size      the good package announced one byte longer than it is
  //   demo-sha       the good package announced with another SHA-256
  //   demo-not-zip   a package that does not begin with "PK" (size and SHA right)
  //   "Bad Id"       fails the entry check
  std::string index_body(IndexBody body) const {
    switch (body) {
      case IndexBody::kEmpty: return "{}";
      case IndexBody::kSchema2: return R"({"schema":2,"name":"新格式","plugins":[]})";
      case IndexBody::kInvalidJson: return "<html>not an index</html>";
      case IndexBody::kRepeatedMember: return R"({"schema":1,"plugins":[{"id":"demo-a","id":"demo-b"}]})";
      case IndexBody::kValid: break;
    }
    const std::string good_sha = core::sha256_hex(good_package_);
    const std::size_t good_size = good_package_.size();
    const std::string entries[] = {
        entry("demo-relative", "packages/good.zip", good_sha, good_size, R"("icons/demo.png")"),
        entry("demo-absolute", url(kGoodPackage), good_sha, good_size, fmt::format(R"("{}")", url("/icons/demo.png"))),
        entry("demo-size", "packages/good.zip", good_sha, good_size + 1, "null"),
        entry("demo-sha", "packages/good.zip", core::sha256_hex("other bytes"), good_size, "null"),
        entry("demo-not-zip", "packages/not-zip.zip", core::sha256_hex(kNotZip), kNotZip.size(), "null"),
        entry("Bad Id", "packages/good.zip", good_sha, good_size, "null"),
    };
    std::string list;
    for (const std::string& e : entries) list += (list.empty() ? "" : ",\n    ") + e;
    return fmt::format(
        "{{\n  \"schema\": 1,\n  \"name\": \"测试插件源\",\n  \"updated_at\": \"2026-01-01\",\n"
        "  \"plugins\": [\n    {}\n  ]\n}}\n",
        list);
  }

  // The signature file of `content` in `form` (not kMissing).
  static std::string signature_text(std::string_view content, SignatureForm form) {
    const std::string seed = *core::hex_decode(kTestPluginIndexSeed);
    const std::string signed_content =
        form == SignatureForm::kWrong ? std::string(content) + " " : std::string(content);
    const std::string sig = *core::ed25519_sign(seed, std::string(plugins::host::kPluginIndexTag) + signed_content);
    switch (form) {
      case SignatureForm::kBase64: return core::base64_encode(sig);
      case SignatureForm::kBase64Url: {
        std::string text = core::base64_encode(sig);
        std::ranges::replace(text, '+', '-');
        std::ranges::replace(text, '/', '_');
        while (!text.empty() && text.back() == '=') text.pop_back();
        return text;
      }
      default: return core::hex_encode(sig) + "\n";
    }
  }

 private:
  // The end record of a ZIP archive without entries.
  static constexpr std::string_view kEmptyZip{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};
  static constexpr std::string_view kNotZip = "this is not an archive";

  static std::string entry(std::string_view id, std::string_view zip_url, std::string_view sha256, std::size_t size,
                           std::string_view icon_url) {
    return fmt::format(R"({{"id":"{}","name":"演示 {}","version":"1.0.0","description":"","tags":["demo"],)"
                       R"("zip_url":"{}","icon_url":{},"sha256":"{}","size":{},"has_ui":false}})",
                       id, id, zip_url, icon_url, sha256, size);
  }

  TrustedTestKeys trusted_;
  FakeHttpServer http_;
  std::string good_package_;
};

}  // namespace vexa::testing
