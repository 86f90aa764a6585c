#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// The extension points that need no running program: the quick-ask presets
// and the skill folders of the enabled plug-ins (a plug-in without a
// settings entry counts as enabled; its program's state is not looked at).
namespace vexa::plugins::host {

// One quick-ask preset with the plug-in that offers it.
struct AskPresetEntry {
  std::string plugin_id;
  std::string plugin_name;  // the manifest's `name`
  std::string title;
  std::string sub;  // may be empty
  std::string prompt;
};

// One skill folder of a plug-in that holds a `SKILL.md` file.
struct PluginSkillDir {
  std::string plugin_id;  // the plug-in's folder name
  std::string name;       // the last component of the skill path ("/" and "\" both separate)
  std::filesystem::path dir;
};

// The presets of the host's enabled plug-ins with a manifest: plug-ins in
// id order, presets in manifest order. Reads `.settings.json` (unreadable:
// every plug-in enabled); blocks on the file system. Never fails.
std::vector<AskPresetEntry> enabled_ask_presets(const PluginHost& host);

// The skill folders of the enabled plug-ins found on disk under `paths`
// (no host needed): folders in name order, skills in manifest order; a
// skill whose `SKILL.md` (links followed) is missing or no regular file is
// left out. Blocks on the file system. Never fails.
std::vector<PluginSkillDir> enabled_skill_dirs(const store::PluginPaths& paths);

}  // namespace vexa::plugins::host
