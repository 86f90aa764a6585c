/*
 * Gathers what enabled plug-ins offer without a running program. Both public functions load the
 * settings once per call, so one list is judged by one state of them, and drop plug-ins through
 * switched_off. Presets come from the host's entries, skill folders from a scan of the disk.
 */
#include "vexa-plugins/src/ask_skills.hpp"

#include <string_view>
#include <system_error>

#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/settings.hpp"

namespace vexa::plugins::host {

namespace fs = std::filesystem;

namespace {

// An id missing from the settings is not switched off; only an entry with enabled false is.
bool switched_off(const store::Settings& settings, const std::string& id) {
  const auto it = settings.plugins.find(id);
  return it != settings.plugins.end() && !it->second.enabled;
}

// Trailing separators are cut first, so "skills/daily/" gives "daily" and not an empty name. A
// path of separators alone, or an empty one, gives "".
std::string skill_name(std::string_view path) {
  const std::size_t end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return "";
  path = path.substr(0, end + 1);
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::vector<AskPresetEntry> enabled_ask_presets(const PluginHost& host) {
  const store::Settings settings = store::load_settings(host.paths());
  std::vector<AskPresetEntry> out;
  for (const std::shared_ptr<PluginEntry>& entry : host.entries()) {
    // The manifest test also guards the dereference on the next line.
    if (!entry->manifest() || switched_off(settings, entry->id())) continue;
    const manifest::Manifest& m = *entry->manifest();
    for (const manifest::AskPreset& p : m.provides.ask) {
      out.push_back(AskPresetEntry{entry->id(), m.name, p.title, p.sub, p.prompt});
    }
  }
  return out;
}

std::vector<PluginSkillDir> enabled_skill_dirs(const store::PluginPaths& paths) {
  const store::Settings settings = store::load_settings(paths);
  std::vector<PluginSkillDir> out;
  for (const store::InstalledDir& folder : store::scan_installed(paths)) {
    if (!folder.manifest || switched_off(settings, folder.name)) continue;
    for (const std::string& skill : folder.manifest->skills) {
      const fs::path dir = folder.dir / skill;
      std::error_code ec;
      // The error_code form of status does not throw: a missing file gives a status that is not a
      // regular file, so the skill is skipped and the loop goes on.
      if (!fs::is_regular_file(fs::status(dir / "SKILL.md", ec))) continue;
      out.push_back(PluginSkillDir{folder.name, skill_name(skill), dir});
    }
  }
  return out;
}

}  // namespace vexa::plugins::host
