#include "vexa-plugins/src/staging.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/unzip.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

bool holds_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kManifestFile, ec);
}

bool is_zip_name(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && core::iequals_ascii(std::string_view(name).substr(dot + 1), "zip");
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

core::Result<StagedSource> stage_package(const PluginPaths& paths, const fs::path& package) {
  const fs::path work = stamped_staging_dir(paths.plugins, "unzip");
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  if (auto unpacked = unzip(package, work); !unpacked) {
    remove_quietly(work);
    return core::fail(std::move(unpacked.error()));
  }
  auto root = find_plugin_root(work);
  if (!root) {
    remove_quietly(work);
    return core::fail(std::move(root.error()));
  }
  return StagedSource(std::move(*root), work);
}

}  // namespace

StagedSource::~StagedSource() {
  if (temp_) remove_quietly(*temp_);
}

StagedSource::StagedSource(StagedSource&& other) noexcept
    : root_(std::move(other.root_)), temp_(std::exchange(other.temp_, std::nullopt)) {}

StagedSource& StagedSource::operator=(StagedSource&& other) noexcept {
  if (this != &other) {
    if (temp_) remove_quietly(*temp_);
    root_ = std::move(other.root_);
    temp_ = std::exchange(other.temp_, std::nullopt);
  }
  return *this;
}

core::Result<StagedSource> stage_source(const PluginPaths& paths, const fs::path& source) {
  const std::string shown = core::display_path(source);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(source, ec);
  if (ec) {
    core::Error e = invalid(fmt::format("找不到插件来源：{}", shown));
    return core::fail(e.caused_by(core::Error::from_system(ec)));
  }
  if (fs::is_symlink(st)) return core::fail(invalid(fmt::format("插件来源不能是符号链接：{}", shown)));
  if (fs::is_directory(st)) {
    auto root = find_plugin_root(source);
    if (!root) return core::fail(std::move(root.error()));
    return StagedSource(std::move(*root), std::nullopt);
  }
  if (fs::is_regular_file(st) && is_zip_name(source)) return stage_package(paths, source);
  return core::fail(invalid(fmt::format("插件来源只能是文件夹或 .zip 压缩包：{}", shown)));
}

core::Result<fs::path> find_plugin_root(const fs::path& folder) {
  if (holds_manifest(folder)) return folder;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  std::vector<fs::path> candidates;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    const fs::path& p = listing->path();
    const std::string name = p.filename().string();
    std::error_code type_ec;
    if (!fs::is_directory(listing->symlink_status(type_ec)) || type_ec) continue;
    if (!core::is_valid_utf8(name) || name.starts_with('.') || name == "__MACOSX") continue;
    candidates.push_back(p);
  }
  if (ec) return core::fail(core::Error::from_system(ec));
  if (candidates.size() == 1 && holds_manifest(candidates.front())) return candidates.front();
  return core::fail(invalid(fmt::format("在 {} 里没找到 plugin.json", core::display_path(folder))));
}

}  // namespace vexa::plugins::store
