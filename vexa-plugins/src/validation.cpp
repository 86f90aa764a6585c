#include "vexa-plugins/src/validation.hpp"

#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-plugins/src/rules.hpp"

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

}  // namespace

ValidationReport validate_folder(const fs::path& folder, std::string_view app_version, const CommandEnv& env) {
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
  if (m->run) {
    const manifest::RunEntry entry = manifest::run_for_current_os(*m->run);
    report.run_command = joined(entry);
    if (!manifest::has_path_separator(entry.command, folder) && !find_command(entry.command, env)) {
      report.errors.push_back(
          fmt::format("本机找不到命令「{}」（插件靠外部运行时，现场要先装好；本体不替你装）", entry.command));
    }
  }
  report.manifest = std::move(*m);
  report.ok = report.errors.empty();
  return report;
}

}  // namespace vexa::plugins::store
