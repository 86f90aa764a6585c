/*
 * Turns the folders on disk into parsed manifests, or into the reason why there is none.
 * scan_installed opens the listing and pulls entries from next_installed_dir, which builds each
 * result through installed_dir and read_manifest_file. A bad plugin.json does not drop the folder:
 * the error travels inside the result. The kept version is read by the same reader, but only after
 * its marker is found.
 */
#include "vexa-plugins/src/installed.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

core::Result<manifest::Manifest> read_manifest_file(const fs::path& dir) {
  auto bytes = core::read_file(dir / kManifestFile);
  if (!bytes)
    return core::fail(fmt::format("读不到 plugin.json：{}", core::Error::from_system(bytes.error()).message()),
                      core::ErrorKind::kInternal);
  if (!core::is_valid_utf8(*bytes))
    return core::fail("读不到 plugin.json：内容不是有效的 UTF-8 文本", core::ErrorKind::kInternal);
  return manifest::parse(*bytes);
}

namespace {

InstalledDir installed_dir(fs::path dir) {
  // The name is taken before dir is moved from; braces guarantee this left-to-right order.
  InstalledDir out{core::to_utf8_lossy(dir.filename().native()), std::move(dir), {}};
  out.manifest = read_manifest_file(out.dir);
  // A copied folder notes-old whose manifest says notes fails here, so two folders cannot both
  // claim one id.
  if (out.manifest && out.manifest->id != out.name) {
    out.manifest = core::fail(fmt::format("目录名 {} 和说明书 id {} 不一致", out.name, out.manifest->id),
                              core::ErrorKind::kInvalid);
  }
  return out;
}

}  // namespace

std::optional<InstalledDir> next_installed_dir(fs::directory_iterator& listing) {
  while (listing != fs::directory_iterator()) {
    // Copied before the advance, which changes what the iterator refers to; this entry is still
    // examined when the advance fails.
    const fs::directory_entry entry = *listing;
    std::error_code ec;
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    if (entry.path().filename().native().starts_with('.')) continue;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec || !fs::is_directory(st)) continue;
    return installed_dir(entry.path());
  }
  return std::nullopt;
}

std::vector<InstalledDir> scan_installed(const PluginPaths& paths) {
  std::error_code ec;
  fs::directory_iterator listing(paths.plugins, ec);
  std::vector<InstalledDir> out;
  if (ec) return out;
  while (std::optional<InstalledDir> d = next_installed_dir(listing)) out.push_back(std::move(*d));
  std::sort(out.begin(), out.end(), [](const InstalledDir& a, const InstalledDir& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> previous_manifest(const PluginPaths& paths, std::string_view id) {
  // Without its marker the kept folder may be what an interrupted upgrade
  // left half deleted or half moved: no version to roll back to.
  std::error_code ec;
  // An error while examining the marker also counts as no marker.
  if (!fs::exists(fs::symlink_status(kept_marker(paths, id), ec))) return std::nullopt;
  auto m = read_manifest_file(previous_dir(paths, id));
  if (!m) return std::nullopt;
  return std::move(m->version);
}

}  // namespace vexa::plugins::store
