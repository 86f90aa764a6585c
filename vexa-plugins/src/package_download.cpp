#include "vexa-plugins/src/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

// What arrived of a package: its length, its SHA-256 and its first bytes.
struct Arrived {
  std::uint64_t size = 0;
  std::string sha;
  bool starts_as_zip = false;
};

core::Result<void> check_package(const Planned& p, const Arrived& got) {
  if (p.entry.size != 0 && p.entry.size != got.size) {
    return core::fail(
        peer(fmt::format("下载的压缩包大小（{} 字节）和清单写的（{} 字节）对不上，不装", got.size, p.entry.size)));
  }
  if (core::ascii_lower(got.sha) != core::ascii_lower(p.entry.sha256)) {
    return core::fail(peer("压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装"));
  }
  if (got.size < 4 || !got.starts_as_zip) return core::fail(peer("下载的不是 zip 压缩包"));
  return {};
}

core::Error file_error(std::string_view what, const fs::path& path, int err) {
  return peer(fmt::format("{}：{}", what, core::display_path(path))).caused_by(core::Error::from_errno(err));
}

// A package on its way into the download folder: written to a temporary
// file of the atomic-save form (which the start-up sweep removes when a
// crash leaves it) as it arrives and hashed on the way, so that it is never
// held whole; moved to its name once it passed its checks. One writer.
class Incoming {
 public:
  // The temporary file beside `target`. Blocking.
  static core::Result<std::unique_ptr<Incoming>> open(fs::path target) {
    core::assert_may_block();
    fs::path temp = target.parent_path() /
                    fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(), core::next_save_counter());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(file_error("创建临时文件失败", temp, errno));
    return std::unique_ptr<Incoming>(new Incoming(std::move(target), std::move(temp), fd));
  }

  ~Incoming() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(temp_.c_str());
  }
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  core::Result<void> append(std::string_view piece) {
    if (arrived_.size < 2) head_.append(piece.substr(0, 2 - std::min<std::size_t>(2, head_.size())));
    sha_.update(piece);
    arrived_.size += piece.size();
    for (const char* at = piece.data(); !piece.empty();) {
      const ssize_t n = ::write(fd_, at, piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return core::fail(file_error("写入临时文件失败", temp_, n < 0 ? errno : EIO));
      at += n;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  const fs::path& target() const { return target_; }

  // What arrived; once, after the last piece.
  Arrived arrived() {
    arrived_.sha = sha_.hex();
    arrived_.starts_as_zip = head_ == "PK";
    return arrived_;
  }

  // Syncs the file and gives it its name. Blocking.
  core::Result<void> keep() {
    if (::fsync(fd_) != 0) return core::fail(file_error("落盘失败", temp_, errno));
    ::close(fd_);
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return core::fail(file_error("写入文件失败", target_, errno));
    kept_ = true;
    // The new name lasts once the folder is synced too.
    if (const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  Incoming(fs::path target, fs::path temp, int fd) : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

  const fs::path target_;
  const fs::path temp_;
  int fd_;
  bool kept_ = false;
  core::Sha256Stream sha_;
  std::string head_;
  Arrived arrived_;
};

// The download folder made and pruned, and the file the package goes to.
core::Result<std::unique_ptr<Incoming>> begin_package(const fs::path& plugins, const Planned& p) {
  core::assert_may_block();
  const fs::path dir = download_dir(plugins);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(as_peer(core::Error::from_system(ec)));
  prune_stale_downloads(dir);
  return Incoming::open(dir / package_file_name(p.entry.id, p.entry.version,
                                                core::format_local(std::chrono::system_clock::now(), "%Y%m%d%H%M%S")));
}

core::Result<StoredPackage> store_package(const Planned& p, Incoming& incoming) {
  core::assert_may_block();
  const Arrived got = incoming.arrived();
  if (auto checked = check_package(p, got); !checked) return core::fail(std::move(checked.error()));
  if (auto kept = incoming.keep(); !kept) return core::fail(std::move(kept.error()));
  StoredPackage out;
  out.path = incoming.target();
  out.meta = DownloadMeta{p.source.id,     p.source.name, p.source.url, p.zip.text(), p.entry.id,
                          p.entry.version, got.sha,       got.size,     p.insecure};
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
  auto incoming = co_await io.blocking.run([&] { return begin_package(plugins, *planned); });
  if (!incoming) co_return core::fail(std::move(incoming.error()));
  Incoming& file = **incoming;
  auto sink = [&file](std::string_view piece) { return file.append(piece); };
  auto fetched = co_await fetch_into(*client, planned->zip, byte_limit(planned->entry.size), sink);
  // The temporary file goes with `incoming`, on the blocking pool.
  auto finish = [&]() -> core::Result<StoredPackage> {
    std::unique_ptr<Incoming> done = std::move(*incoming);
    if (!fetched) return core::fail(std::move(fetched.error()));
    return store_package(*planned, *done);
  };
  co_return co_await io.blocking.run(finish);
}

}  // namespace vexa::plugins::registry
