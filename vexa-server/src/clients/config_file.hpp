#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"

// Reading, backing up and replacing the configuration files of the AI
// desktop clients, shared by every format's editor. The files belong to
// other programs and may hold the user's other secrets: a replaced file and
// its backup keep the original's permission bits. No locks and no state;
// the client itself may write its file meanwhile (its change is then lost).
// Any thread that may block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// What an edit takes from its surroundings; tests replace the clock and the
// file-system steps.
struct EditSeams {
  std::chrono::system_clock::time_point (*now)() = &std::chrono::system_clock::now;
  core::AtomicFileOps* ops = &core::AtomicFileOps::system();
};

// The result of one edit.
struct EditOutcome {
  bool changed = false;                 // the file was rewritten
  std::optional<fs::path> backup_path;  // the copy made before, if any
};

// The whole file as UTF-8 text. Fails with "读取配置失败：{}" (the path),
// the system error or the encoding fault as cause.
core::Result<std::string> read_config_text(const fs::path& path);

// Copies the regular file at `path` to "<name>.vexa-bak-<unix seconds>" in
// the same folder (the name is "config" when the file's own is not UTF-8),
// with the file's permission bits. A name already taken is never replaced:
// "-2", "-3", ... is appended until a free one is found. Nothing at `path`,
// or no regular file there: nothing, no failure. Fails with
// "备份配置文件失败：{}" (the path) and the cause. Backups are never deleted.
core::Result<std::optional<fs::path>> backup_config(const fs::path& path, const EditSeams& seams = {});

// Replaces `path` with `text` through core::write_atomic, after a backup
// when `backup_first`; the backup's failure writes nothing. The atomic
// writer's failure is returned unchanged (a backup may then exist).
core::Result<EditOutcome> replace_config(const fs::path& path, std::string_view text, bool backup_first,
                                         const EditSeams& seams = {});

}  // namespace vexa::server::clients
