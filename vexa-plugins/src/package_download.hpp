#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/downloads.hpp"
#include "vexa-plugins/src/registry_sync.hpp"

// The download of one package that a source's cached index lists, checked
// against its entry and stored with its record in the download folder.
namespace vexa::plugins::registry {

inline constexpr std::chrono::milliseconds kPackageTimeout{120'000};

// A stored package and its record.
struct StoredPackage {
  std::filesystem::path path;
  DownloadMeta meta;
};

// Looks up source `source_id` and its cached index (never refreshed here),
// takes the greatest version of `plugin_id` among the entries that pass
// check_index_entry() (the later one on equal versions), fetches its package
// (120 s, at most the announced size, or 100 MiB when it announces none),
// checks size, SHA-256 (either case) and the "PK" start, prunes the download
// folder and stores `<id>-<version>-<stamp>.zip` and its record. Every
// failure is of kind kPeer: "没有这个订阅源：{}", "订阅源「{}」已停用",
// err_source_not_synced(), err_not_in_source(), resolve_entry_url()'s,
// check_url()'s, the client's and fetch_bytes()'s,
// "下载的压缩包大小（{} 字节）和清单写的（{} 字节）对不上，不装",
// "压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装",
// "下载的不是 zip 压缩包", the system's when a file cannot be written (the
// package stays when only its record fails). Runs on the caller's executor
// and never blocks it: the transfer goes to `io.outward`, file work to
// `io.blocking`.
asio::awaitable<core::Result<StoredPackage>> download_package(std::filesystem::path plugins, std::string source_id,
                                                              std::string plugin_id, RegistryIo io);

}  // namespace vexa::plugins::registry
