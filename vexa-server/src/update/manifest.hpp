#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-plugins/src/address_rule.hpp"

// The signed release manifest: where it is, how it is fetched and verified,
// and what it holds.
namespace vexa::server::update {

inline constexpr std::size_t kManifestLimit = 262'144;
inline constexpr std::size_t kSignatureLimit = 4'096;

// One platform's package of a release. Also read from an array in this order.
struct ReleasePackage {
  std::string url;  // may be relative to the manifest's address
  std::string sha256;
  std::uint64_t size = 0;  // 0: unknown
};

// The manifest (read only). Also read from an array in this order.
struct ReleaseManifest {
  std::uint32_t schema = 0;
  std::string version;  // not blank, kept untrimmed
  std::string notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePackage> platforms;  // by platform key
};

const core::json::RecordOf<ReleasePackage>& json_record(std::type_identity<ReleasePackage>);
const core::json::RecordOf<ReleaseManifest>& json_record(std::type_identity<ReleaseManifest>);

// A manifest that verified, with the address it came from (package
// addresses are resolved against it).
struct FetchedManifest {
  ReleaseManifest manifest;
  core::Url address;
};

// The built-in manifest address (the build's ORVANTA_UPDATE_URL).
std::string_view default_manifest_url();

// The manifest address: VEXA_UPDATE_URL when it is set, UTF-8 and not blank
// (trimmed), else the built-in one; admitted by registry::check_url, whose
// error it returns unchanged. Reads the process environment; any thread.
core::Result<vexa::plugins::registry::CheckedUrl> manifest_address();

// The manifest in `body` after its signature verified: "发版清单格式不对：{}"
// (the JSON reader's text), "发版清单格式版本是 {}，这一版只认 1；请手动下载
// 新版安装", "发版清单缺版本号", "发版清单里 {platform} 的 sha256 不对" (the
// first bad entry in key order), in this order; kind kPeer. Pure.
core::Result<ReleaseManifest> read_manifest(std::string_view body);

// Fetches the manifest and its signature ("<address>.sig") with a client of
// its own on `pool`, verifies the signature under the release tag and `keys`
// before anything is parsed, and reads the manifest. Errors: those of
// manifest_address(), of http_client() and of fetch_bytes() for the
// manifest, "拿不到发版清单的签名：{}" (the signature's fetch failure),
// "发版清单的签名对不上（可能被篡改），不用这份清单", then those of
// read_manifest(). `keys` is for tests; the program uses the release keys.
// Resumes on the caller's executor.
asio::awaitable<core::Result<FetchedManifest>> fetch_manifest(core::BlockingPool pool,
                                                              std::vector<std::string> keys = {});

}  // namespace vexa::server::update
