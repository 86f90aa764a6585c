/*
 * Names downloaded packages and the records beside them, turns records into JSON, and matches a
 * package to its record again later. read_download_meta ties the helpers together: it resolves the
 * real path, reads the record next to it, hashes the package and compares the two. Pruning looks
 * at the age of each file alone, so a package and its record are judged separately.
 */
#include "vexa-plugins/src/downloads.hpp"

#include <algorithm>
#include <fstream>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/registry.hpp"
#include "vexa-plugins/src/store_paths.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kDownloadDir = "registry";
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxMetaBytes = 64 * 1024;
// Pieces of 1 MiB keep memory use constant whatever the size of the package.
constexpr std::size_t kHashPiece = 1 << 20;

// Explicit ASCII ranges keep the answer independent of the locale. Each byte of a multi-byte UTF-8
// character fails the test and is replaced separately.
bool kept_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

const json::RecordOf<DownloadMeta>& json_record(std::type_identity<DownloadMeta>) {
  using json::required;
  using M = DownloadMeta;
  // Built once, on the first call, and shared afterwards. Since the record may also be read from
  // an array, the order of this list decides which element fills which member; reordering it
  // changes the meaning of such arrays.
  static const auto r = json::Record::of<M>("DownloadMeta",
                                            {
                                                required<&M::source_id>("source_id"),
                                                required<&M::source_name>("source_name"),
                                                required<&M::index_url>("index_url"),
                                                required<&M::zip_url>("zip_url"),
                                                required<&M::plugin_id>("plugin_id"),
                                                required<&M::version>("version"),
                                                required<&M::sha256>("sha256"),
                                                required<&M::size>("size"),
                                                required<&M::insecure>("insecure"),
                                            })
                            .positional();
  return r;
}

fs::path download_dir(const fs::path& plugins) { return plugins / std::string(store::kStagingDir) / kDownloadDir; }

fs::path source_meta_path(const fs::path& package) {
  fs::path out = package;
  // `+=` extends the last component, where `/` would start a new one: "a.zip" becomes
  // "a.zip.source.json".
  out += std::string(kSourceMetaSuffix);
  return out;
}

std::string package_file_name(std::string_view plugin_id, std::string_view version, std::string_view stamp) {
  // Only the version is rewritten; the id and the stamp go in as given. "1.2.0-beta+5" becomes
  // "1.2.0_beta_5", so the version adds no "-" of its own to the name.
  std::string safe(version);
  std::ranges::replace_if(
      safe, [](char c) { return !kept_in_file_name(c); }, '_');
  return fmt::format("{}-{}-{}.zip", plugin_id, safe, stamp);
}

std::string download_meta_to_pretty_json(const DownloadMeta& meta) { return json::to_pretty(meta); }

json::Value download_meta_to_value(const DownloadMeta& meta) { return json::to_value(meta); }

namespace {

// The SHA-256 of the file at `path`, read a piece at a time; none when it
// cannot be read or is longer than `limit`.
std::optional<std::string> file_sha256(const fs::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  core::Sha256Stream sha;
  std::vector<char> piece(kHashPiece);
  std::uint64_t total = 0;
  while (in) {
    // The last read normally comes up short and sets the fail bit, yet gcount() still tells how
    // many bytes arrived, so they are hashed before the loop tests the stream. A file of 1,572,864
    // bytes arrives as 1,048,576 and then 524,288.
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    total += n;
    // Tested before hashing, so an overlong file is given up at the piece that crosses the limit;
    // a file of exactly `limit` bytes passes.
    if (total > limit) return std::nullopt;
    sha.update(std::string_view(piece.data(), n));
  }
  // Reaching the end also leaves the stream failed; only bad() tells a real read error from that,
  // and a partial hash must not be returned.
  if (in.bad()) return std::nullopt;
  return sha.hex();
}

}  // namespace

std::optional<DownloadMeta> read_download_meta(const fs::path& plugins, const fs::path& package) {
  core::assert_may_block();
  std::error_code ec;
  // Both paths are made canonical, which resolves links and ".." before they are compared. It also
  // requires both to exist, so a missing download folder ends here with none.
  const fs::path dir = fs::canonical(download_dir(plugins), ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(package, ec);
  if (ec || file == dir || !path_within(file, dir)) return std::nullopt;
  // The record is looked for beside the resolved file, so a package reached through a link is
  // matched with the record next to its target.
  const auto record = core::read_file(source_meta_path(file), kMaxMetaBytes);
  if (!record) return std::nullopt;
  auto meta = json::read_bytes<DownloadMeta>(*record);
  if (!meta) return std::nullopt;
  // Hashing reads the whole package and therefore comes last, after the cheaper checks have
  // passed.
  const auto sha = file_sha256(file, kMaxPackageBytes);
  // Byte for byte: the download endpoint writes lower-case digits, so a
  // record in any other form was not written by it.
  if (!sha || *sha != meta->sha256) return std::nullopt;
  return std::move(*meta);
}

void prune_stale_downloads(const fs::path& folder, fs::file_time_type now) {
  core::assert_may_block();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened, or a listing that fails midway, ends the loop quietly. Each
  // entry has its own `entry_ec`, so one bad entry does not stop the rest.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const auto modified = it->last_write_time(entry_ec);
    // Testing for later dates first means the subtraction is never negative. An age of exactly
    // 86,400 seconds is kept; one of 86,401 goes on to removal.
    if (entry_ec || modified > now || now - modified <= kDownloadMaxAge) continue;
    if (it->is_directory(entry_ec) || entry_ec) continue;
    fs::remove(it->path(), entry_ec);
  }
}

core::Error err_source_not_synced(std::string_view source_name) {
  return core::Error(fmt::format("订阅源「{}」还没拉到清单，先点刷新", source_name), core::ErrorKind::kPeer);
}

core::Error err_not_in_source(std::string_view source_name, std::string_view plugin_id) {
  return core::Error(fmt::format("订阅源「{}」里没有插件 {}", source_name, plugin_id), core::ErrorKind::kPeer);
}

}  // namespace vexa::plugins::registry
