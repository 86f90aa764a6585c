#include "vexa-server/src/update/manifest.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/src/signature.hpp"
#include "vexa-server/src/update/release_client.hpp"

namespace vexa::server::update {

namespace registry = vexa::plugins::registry;

namespace {

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

bool is_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

const core::json::RecordOf<ReleasePackage>& json_record(std::type_identity<ReleasePackage>) {
  namespace j = core::json;
  static const auto r = j::Record::of<ReleasePackage>("ReleasePackage",
                                                      {
                                                          j::required<&ReleasePackage::url>("url"),
                                                          j::required<&ReleasePackage::sha256>("sha256"),
                                                          j::field<&ReleasePackage::size>("size"),
                                                      })
                            .positional();
  return r;
}

const core::json::RecordOf<ReleaseManifest>& json_record(std::type_identity<ReleaseManifest>) {
  namespace j = core::json;
  static const auto r = j::Record::of<ReleaseManifest>("ReleaseManifest",
                                                       {
                                                           j::field<&ReleaseManifest::schema>("schema"),
                                                           j::required<&ReleaseManifest::version>("version"),
                                                           j::field<&ReleaseManifest::notes>("notes"),
                                                           j::field<&ReleaseManifest::pub_date>("pub_date"),
                                                           j::field<&ReleaseManifest::platforms>("platforms"),
                                                       })
                            .positional();
  return r;
}

std::string_view default_manifest_url() { return ORVANTA_UPDATE_URL; }

core::Result<registry::CheckedUrl> manifest_address() {
  std::string_view text = default_manifest_url();
  const char* set = std::getenv("VEXA_UPDATE_URL");
  if (set && core::is_valid_utf8(set)) {
    const std::string_view trimmed = core::trim_unicode(set);
    if (!trimmed.empty()) text = trimmed;
  }
  return registry::check_url(text);
}

core::Result<ReleaseManifest> read_manifest(std::string_view body) {
  auto read = core::json::read_bytes<ReleaseManifest>(body);
  if (!read) return core::fail(peer(fmt::format("发版清单格式不对：{}", read.error().text_with_path())));
  if (read->schema > 1) {
    return core::fail(peer(fmt::format("发版清单格式版本是 {}，这一版只认 1；请手动下载新版安装", read->schema)));
  }
  if (core::trim_unicode(read->version).empty()) return core::fail(peer("发版清单缺版本号"));
  for (const auto& [platform, package] : read->platforms) {
    if (!is_sha256(package.sha256)) return core::fail(peer(fmt::format("发版清单里 {} 的 sha256 不对", platform)));
  }
  return std::move(*read);
}

asio::awaitable<core::Result<FetchedManifest>> fetch_manifest(core::BlockingPool pool, std::vector<std::string> keys) {
  auto address = manifest_address();
  if (!address) co_return core::fail(std::move(address.error()));
  auto client = http_client(std::move(pool), kManifestTimeout);
  if (!client) co_return core::fail(std::move(client.error()));
  auto body = co_await update::fetch_bytes(*client, *address, kManifestLimit);
  if (!body) co_return core::fail(std::move(body.error()));
  // The signature sits beside the manifest; only its redirects are checked.
  auto sig_url = core::parse_url(address->text() + ".sig");
  if (!sig_url) co_return core::fail(peer(fmt::format("地址写得不对：{}.sig", address->text())));
  registry::CheckedUrl sig_address{std::move(*sig_url)};
  auto signature = co_await update::fetch_bytes(*client, std::move(sig_address), kSignatureLimit);
  if (!signature) {
    co_return core::fail(peer(fmt::format("拿不到发版清单的签名：{}", signature.error().full())));
  }
  if (keys.empty()) keys = vexa::plugins::host::release_keys();
  if (!vexa::plugins::host::verify_signature(vexa::plugins::host::kReleaseTag, *body, core::to_utf8_lossy(*signature),
                                             keys)) {
    co_return core::fail(peer("发版清单的签名对不上（可能被篡改），不用这份清单"));
  }
  auto manifest = read_manifest(*body);
  if (!manifest) co_return core::fail(std::move(manifest.error()));
  co_return FetchedManifest{std::move(*manifest), std::move(address->url)};
}

}  // namespace vexa::server::update
