#pragma once

#include <filesystem>
#include <optional>

#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// Turning a plug-in source that a person or an AI client names (a folder on
// this machine or a .zip package) into a folder whose root holds
// plugin.json. Blocking file work; any thread that may block.
namespace vexa::plugins::store {

// A staged source: the folder that holds plugin.json and, for a package,
// the working folder under `.staging` it was unpacked into, which this
// object owns and removes (with everything in it, errors ignored) when it
// is destroyed. A folder source is used in place and never changed.
class StagedSource {
 public:
  StagedSource(std::filesystem::path root, std::optional<std::filesystem::path> temp)
      : root_(std::move(root)), temp_(std::move(temp)) {}
  ~StagedSource();
  StagedSource(StagedSource&& other) noexcept;
  StagedSource& operator=(StagedSource&& other) noexcept;
  StagedSource(const StagedSource&) = delete;
  StagedSource& operator=(const StagedSource&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& temp() const { return temp_; }

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> temp_;
};

// Stages `source`, examined without following a link: a folder gives
// find_plugin_root() of it; a regular file whose extension (after the last
// "." of its name, when that is not the name's first character) is "zip" in
// any letter case is unpacked (unzip()) into a new folder
// stamped_staging_dir(plugins, "unzip") and gives find_plugin_root() of
// that. Errors: "找不到插件来源：<path>" (the system's error as cause),
// "插件来源不能是符号链接：<path>", "插件来源只能是文件夹或 .zip 压缩包：<path>",
// the system's error when the working folder cannot be made, and those of
// unzip() and find_plugin_root(); a working folder is removed before any
// error is returned.
core::Result<StagedSource> stage_source(const PluginPaths& paths, const std::filesystem::path& source);

// `folder` when it holds a regular file plugin.json; else its one
// sub-folder that holds one, counting only folders whose names are valid
// UTF-8, do not begin with "." and are not "__MACOSX" (files at that level
// do not count). Errors: "在 <folder> 里没找到 plugin.json", or the system's
// error when the folder cannot be listed.
core::Result<std::filesystem::path> find_plugin_root(const std::filesystem::path& folder);

}  // namespace vexa::plugins::store
