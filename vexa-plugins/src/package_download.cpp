#include "vexa-plugins/src/package_download.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-plugins/src/catalogue.hpp"
#include "vexa-plugins/src/registry_client.hpp"
#include "vexa-plugins/src/versions.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;

namespace {

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

// Every failure of a download is a failing download to its caller.
core::Error as_peer(core::Error e) { return std::move(e.with_kind(core::ErrorKind::kPeer)); }

// What the lookup found: the source, its entry and the package address.
struct Planned {
  Source source;
  IndexEntry entry;
  CheckedUrl zip;
  bool insecure = false;
};

std::optional<IndexEntry> best_entry(const IndexFile& index, std::string_view plugin_id) {
  std::optional<IndexEntry> best;
  for (const IndexEntry& e : index.plugins) {
    if (e.id != plugin_id || check_index_entry(e)) continue;
    if (!best || store::compare_versions(e.version, best->version) >= 0) best = e;
  }
  return best;
}

core::Result<Planned> plan(const fs::path& plugins, std::string_view source_id, std::string_view plugin_id) {
  core::assert_may_block();
  const auto sources = load_sources(plugins);
  const auto it = std::ranges::find(sources, source_id, &Source::id);
  if (it == sources.end()) return core::fail(peer(fmt::format("没有这个订阅源：{}", source_id)));
  if (!it->enabled) return core::fail(peer(fmt::format("订阅源「{}」已停用", it->name)));
  const auto index = cached_index(plugins, it->id);
  if (!index) return core::fail(err_source_not_synced(it->name));
  auto entry = best_entry(*index, plugin_id);
  if (!entry) return core::fail(err_not_in_source(it->name, plugin_id));
  auto zip = resolve_entry_url(it->url, entry->zip_url);
  if (!zip) return core::fail(as_peer(std::move(zip.error())));
  const auto own = check_url(it->url);
  if (!own) return core::fail(as_peer(own.error()));
  return Planned{*it, std::move(*entry), *zip, zip->insecure || own->insecure};
}

std::size_t byte_limit(std::uint64_t announced) {
  return announced >= 1 && announced < kMaxPackageBytes ? announced : kMaxPackageBytes;
}

core::Result<void> check_bytes(const Planned& p, std::string_view bytes, const std::string& sha) {
  if (p.entry.size != 0 && p.entry.size != bytes.size()) {
    return core::fail(
        peer(fmt::format("下载的压缩包大小（{} 字节）和清单写的（{} 字节）对不上，不装", bytes.size(), p.entry.size)));
  }
  if (core::ascii_lower(sha) != core::ascii_lower(p.entry.sha256)) {
    return core::fail(peer("压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装"));
  }
  if (bytes.size() < 4 || !bytes.starts_with("PK")) return core::fail(peer("下载的不是 zip 压缩包"));
  return {};
}

core::Result<StoredPackage> store_package(const fs::path& plugins, const Planned& p, const std::string& bytes) {
  core::assert_may_block();
  const std::string sha = core::sha256_hex(bytes);
  if (auto checked = check_bytes(p, bytes, sha); !checked) return core::fail(std::move(checked.error()));
  const fs::path dir = download_dir(plugins);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(as_peer(core::Error::from_system(ec)));
  prune_stale_downloads(dir);
  StoredPackage out;
  out.path = dir / package_file_name(p.entry.id, p.entry.version,
                                     core::format_local(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"));
  out.meta = DownloadMeta{p.source.id,     p.source.name, p.source.url, p.zip.text(), p.entry.id,
                          p.entry.version, sha,           bytes.size(), p.insecure};
  if (auto written = core::write_atomic(out.path, bytes, true); !written) {
    return core::fail(as_peer(std::move(written.error())));
  }
  if (auto written = core::write_atomic(source_meta_path(out.path), download_meta_to_pretty_json(out.meta), true);
      !written) {
    return core::fail(as_peer(std::move(written.error())));
  }
  return out;
}

}  // namespace

asio::awaitable<core::Result<StoredPackage>> download_package(fs::path plugins, std::string source_id,
                                                              std::string plugin_id, RegistryIo io) {
  auto planned = co_await io.blocking.run([&] { return plan(plugins, source_id, plugin_id); });
  if (!planned) co_return core::fail(std::move(planned.error()));
  auto client = http_client(io.outward, kPackageTimeout);
  if (!client) co_return core::fail(as_peer(std::move(client.error())));
  client->environment = io.environment;
  auto bytes = co_await fetch_bytes(*client, planned->zip, byte_limit(planned->entry.size));
  if (!bytes) co_return core::fail(std::move(bytes.error()));
  co_return co_await io.blocking.run([&] { return store_package(plugins, *planned, *bytes); });
}

}  // namespace vexa::plugins::registry
