#pragma once

#include <filesystem>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"

// The saves of the plug-ins folder's own JSON files (`.settings.json`,
// `.registries.json`): written whole through "<name>.tmp" beside them and
// renamed over the old file, and a file about to be replaced that could not
// be read kept aside first, since the person may still want what was in it.
// Blocking file work; takes no lock (each file's owner serialises its saves).
namespace vexa::plugins::store {

// One such file and the words its failures are told in.
struct PluginFile {
  std::filesystem::path folder;  // the plug-ins folder
  std::string_view name;         // ".settings.json"
  std::string_view what;         // "插件设置文件": the subject of the keep-aside warning
  std::string_view save_failed;  // "写插件设置失败": said before the path when the rename fails
};

// Saves `bytes` as the whole file, creating the folder. When `keep_old`
// (the caller found a file there that does not read), that file is first
// renamed to "<name>.bad-<local %Y%m%d%H%M%S>" and a warning logged; the save
// goes ahead either way. Errors: the system's (creating the folder, writing
// the temporary file, which is then removed), or "<save_failed>：<file path>"
// with the system's error as cause when the rename fails (the temporary file
// stays). After any failure the previous file is unchanged.
core::Result<void> save_plugin_file(const PluginFile& file, std::string_view bytes, bool keep_old,
                                    core::AtomicFileOps& ops);

}  // namespace vexa::plugins::store
