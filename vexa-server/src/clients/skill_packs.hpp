#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/ask_skills.hpp"

// The skill packs that installing the server into an AI client puts into the
// client's skills folders: three built into the executable and the skill
// folders of the enabled plug-ins. A pack is a folder named after it holding
// `SKILL.md`; the copies of plug-in skills carry the marker file
// `.orvanta-plugin` (the plug-in id), and folders without it are never
// touched by the plug-in steps. No locks and no state besides the files; any
// thread that may block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// One built-in pack: its folder name, the title the listing announces and
// the exact text of its SKILL.md.
struct BuiltinPack {
  std::string_view name;
  std::string_view title;
  std::string_view text;
};

// The built-in packs in their fixed order: orvanta-modeling,
// orvanta-governance, orvanta-plugin-dev.
std::span<const BuiltinPack> builtin_packs();
// How many of them the listing announces (the first two); all are counted.
inline constexpr std::size_t kAnnouncedPacks = 2;

inline constexpr std::string_view kPluginMarker = ".orvanta-plugin";

// One skill folder of an enabled plug-in (plugin id, skill name, folder).
using PluginSkill = vexa::plugins::host::PluginSkillDir;

// The skills of the enabled plug-ins of the server whose data directory is
// `data_dir` (vexa::plugins::host::enabled_skill_dirs), without those whose name
// does not pass project::is_safe_name (the name becomes a folder that is
// deleted and copied into); empty without a data directory (a process that
// runs no server). Never fails.
std::vector<PluginSkill> plugin_skill_dirs(const std::optional<fs::path>& data_dir);

// Brings the skills folder `folder` up to date (remove = false) or clears it
// (remove = true) and returns the number of pack folders written or deleted:
// the built-in packs (a file or link in a pack's place is replaced by a
// folder; other files in a pack folder stay), then every marked plug-in copy
// whose name is not among `plugin_skills` (all of them on removal), then on
// install a fresh copy of each of `plugin_skills` with its marker (a folder
// of that name without marker is left alone and not counted). Fails with
// "移除技能目录失败：{}", "创建技能目录失败：{}" (the pack folder), the
// atomic writer's message, "同步插件技能失败：{}" (the skill's name) or the
// system's text of a failed marker write; work done before stays.
core::Result<std::size_t> install_skills(const fs::path& folder, bool remove,
                                         std::span<const PluginSkill> plugin_skills);

// How many packs of the folder are there (their SKILL.md reads as UTF-8)
// and how many of those hold the current text (the built-in text, or the
// plug-in's own SKILL.md). Never fails: what cannot be read is absent.
struct SkillCounts {
  std::size_t present = 0;
  std::size_t current = 0;
};
SkillCounts check_skills(const fs::path& folder, std::span<const PluginSkill> plugin_skills);

// The plug-in skills with the text of their own SKILL.md (nothing when it
// cannot be read), read once for checking many folders.
struct ExpectedSkill {
  std::string name;
  std::optional<std::string> text;
};
std::vector<ExpectedSkill> expected_skills(std::span<const PluginSkill> plugin_skills);
// check_skills against texts read before.
SkillCounts check_skills(const fs::path& folder, std::span<const ExpectedSkill> expected);

// Whether another of the clients sharing home/.agents/skills (Codex, Claude
// Code, Antigravity; `id` itself skipped) still has the server entry, at
// whatever address.
bool shared_entry_elsewhere(const fs::path& home, std::string_view id);

// Copies the folder `from` into `to` (made with its parents): sub-folders
// recursively, other entries as files replacing those of the same name;
// symbolic links are skipped. The first error ends the copy.
core::Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to);

}  // namespace vexa::server::clients
