#include "vexa-plugins/src/validation.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/rules.hpp"
#include "vexa-plugins/src/runtime_check.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

std::string joined(const manifest::RunEntry& entry) {
  std::string out = entry.command;
  for (const std::string& a : entry.args) {
    out += ' ';
    out += a;
  }
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Whether `command` names a regular file of the plug-in that this system
// would refuse to start for want of an execute bit (a zip made on Windows,
// a copy by hand). A missing file is the rules' finding, not this one.
bool lacks_execute_bit(std::string_view command, const fs::path& folder) {
  if constexpr (manifest::kBuildOs == manifest::Os::kWindows) return false;
  if (!manifest::has_path_separator(command, folder)) return false;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(manifest::program_path(command, folder), ec);
  if (ec || !fs::is_regular_file(st)) return false;
  constexpr fs::perms kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (st.permissions() & kExecute) == fs::perms::none;
}

// `path` as a shell word: quoted unless it holds only characters that a
// shell takes literally.
std::string shell_word(std::string_view path) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+";
  if (!path.empty() && path.find_first_not_of(kPlain) == std::string_view::npos) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The problem of a program `command` without an execute bit, for `what`
// ("run" or "service"). The hint names the file as this system's shell
// takes it (a "\" of a Windows manifest read as "/"); a package made on
// Windows carries no execute bits at all, so its hint is to pack it again
// or install the folder.
std::string lacks_execute_problem(std::string_view what, std::string_view command, Staged staged) {
  std::string file(command);
  std::replace(file.begin(), file.end(), '\\', '/');
  const std::string word = shell_word(file);
  if (staged == Staged::kPackage) {
    return fmt::format(
        "{} 指向的程序没有可执行权限：{}（压缩包里的文件没带可执行权限，Windows 上打的 zip 都这样：在 Linux 上执行 "
        "chmod +x {} 后重新打包，或解压成文件夹、执行 chmod +x {} 后按文件夹安装）",
        what, command, word, word);
  }
  return fmt::format("{} 指向的程序没有可执行权限：{}（在插件目录里执行 chmod +x {}）", what, command, word);
}

void check_execute_bits(const manifest::Manifest& m, const fs::path& folder, Staged staged,
                        std::vector<std::string>& errors) {
  if (m.run) {
    const manifest::RunEntry entry = manifest::run_for_current_os(*m.run);
    if (lacks_execute_bit(entry.command, folder)) errors.push_back(lacks_execute_problem("run", entry.command, staged));
  }
  if (m.kv_compat && m.kv_compat->service) {
    const std::string_view command = core::trim_unicode(m.kv_compat->service->command);
    if (lacks_execute_bit(command, folder)) errors.push_back(lacks_execute_problem("service", command, staged));
  }
}

}  // namespace

ValidationReport validate_folder(const fs::path& folder, std::string_view app_version, const CommandEnv& env,
                                 Staged staged) {
  ValidationReport report;
  report.path = core::display_path(folder);
  if (auto tree = walk_tree(folder); tree) {
    report.files = tree->file_count;
    report.bytes = tree->total_bytes;
  } else {
    report.errors.push_back(tree.error().full());
  }
  auto m = read_manifest_file(folder);
  if (!m) {
    report.errors.push_back(m.error().message());
    return report;
  }
  manifest::CheckReport rules = manifest::check(*m, folder, app_version);
  append(report.errors, std::move(rules.errors));
  append(report.warnings, std::move(rules.warnings));
  check_execute_bits(*m, folder, staged, report.errors);
  if (m->run) {
    const manifest::RunEntry entry = manifest::run_for_current_os(*m->run);
    report.run_command = joined(entry);
    if (!manifest::has_path_separator(entry.command, folder) && !find_command(entry.command, env)) {
      report.errors.push_back(
          fmt::format("本机找不到命令「{}」（插件靠外部运行时，现场要先装好；本体不替你装）", entry.command));
    } else if (auto runtime = node_runtime_problem(folder, *m, env); runtime && !runtime->missing) {
      report.errors.push_back(std::move(runtime->message));
    }
  }
  report.manifest = std::move(*m);
  report.ok = report.errors.empty();
  return report;
}

}  // namespace vexa::plugins::store

namespace vexa::plugins::store {

ValidationReport validate_staged(const StagedSource& source, std::string_view app_version, const CommandEnv& env) {
  return validate_folder(source.root(), app_version, env, source.temp() ? Staged::kPackage : Staged::kFolder);
}

}  // namespace vexa::plugins::store
