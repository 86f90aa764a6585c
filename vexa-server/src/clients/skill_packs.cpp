#include "vexa-server/src/clients/skill_packs.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-project/src/project_file_set.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/codex_config.hpp"
#include "vexa-server/src/clients/json_config.hpp"
#include "vexa-server/src/clients/locations.hpp"

namespace vexa::server::clients {

namespace detail {
extern const unsigned char kSkillModeling[];
extern const std::size_t kSkillModelingSize;
extern const unsigned char kSkillGovernance[];
extern const std::size_t kSkillGovernanceSize;
extern const unsigned char kSkillPluginDev[];
extern const std::size_t kSkillPluginDevSize;
}  // namespace detail

namespace {

std::string_view text_of(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

const std::array<BuiltinPack, 3> kPacks = {{
    {"orvanta-modeling", "画面建模、自动绑点与截图自查手册",
     text_of(detail::kSkillModeling, detail::kSkillModelingSize)},
    {"orvanta-governance", "点表、报警、历史与 OEE 运维治理手册",
     text_of(detail::kSkillGovernance, detail::kSkillGovernanceSize)},
    {"orvanta-plugin-dev", "插件开发手册", text_of(detail::kSkillPluginDev, detail::kSkillPluginDevSize)},
}};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool is_managed_copy(const fs::path& folder) { return is_regular(folder / kPluginMarker); }

bool names_current_skill(std::string_view name, std::span<const PluginSkill> skills) {
  for (const PluginSkill& s : skills) {
    if (s.name == name) return true;
  }
  return false;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

core::Result<std::size_t> remove_pack(const fs::path& folder) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::not_found || type == fs::file_type::none) return 0;
  if (type != fs::file_type::directory) {
    fs::remove(folder, ec);
    return 1;
  }
  fs::remove_all(folder, ec);
  if (ec) {
    core::Error e(fmt::format("移除技能目录失败：{}", core::display_path(folder)), core::ErrorKind::kInternal);
    return core::fail(std::move(e.caused_by(core::Error::from_system(ec))));
  }
  return 1;
}

core::Result<void> write_pack(const fs::path& folder, std::string_view text) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(folder, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::none && type != fs::file_type::directory) {
    fs::remove(folder, ec);
  }
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    core::Error e(fmt::format("创建技能目录失败：{}", core::display_path(folder)), core::ErrorKind::kInternal);
    if (ec) e.caused_by(core::Error::from_system(ec));
    return core::fail(std::move(e));
  }
  auto written = core::write_atomic(folder / "SKILL.md", text, true);
  if (!written) return core::fail(std::move(written.error()));
  return {};
}

// Deletes the marked copies that no current skill names (every one on
// removal); a folder that cannot be listed is left as it is.
std::size_t clear_plugin_copies(const fs::path& folder, bool remove, std::span<const PluginSkill> skills) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (!is_managed_copy(entry)) continue;
    if (remove || !names_current_skill(core::display_path(entry.filename()), skills)) stale.push_back(entry);
  }
  for (const fs::path& entry : stale) fs::remove_all(entry, ec);
  return stale.size();
}

core::Result<void> write_marker(const fs::path& path, std::string_view plugin_id) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(plugin_id.data(), static_cast<std::streamsize>(plugin_id.size()));
  if (out) out.close();
  if (!out) return core::fail(std::generic_category().message(errno ? errno : EIO), core::ErrorKind::kInternal);
  return {};
}

core::Result<bool> copy_plugin_skill(const fs::path& folder, const PluginSkill& skill) {
  const fs::path target = folder / skill.name;
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec && !is_managed_copy(target)) {
    return false;
  }
  fs::remove_all(target, ec);
  if (!copy_dir_recursive(skill.dir, target)) {
    return core::fail(fmt::format("同步插件技能失败：{}", skill.name), core::ErrorKind::kInternal);
  }
  auto marked = write_marker(target / kPluginMarker, skill.plugin_id);
  if (!marked) return core::fail(std::move(marked.error()));
  return true;
}

}  // namespace

std::span<const BuiltinPack> builtin_packs() { return kPacks; }

std::vector<PluginSkill> plugin_skill_dirs(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return {};
  std::vector<PluginSkill> skills =
      vexa::plugins::host::enabled_skill_dirs(vexa::plugins::store::plugin_paths(*data_dir));
  std::erase_if(skills, [](const PluginSkill& s) { return !project::is_safe_name(s.name); });
  return skills;
}

core::Result<std::size_t> install_skills(const fs::path& folder, bool remove,
                                         std::span<const PluginSkill> plugin_skills) {
  std::size_t touched = 0;
  for (const BuiltinPack& pack : kPacks) {
    const fs::path pack_dir = folder / pack.name;
    if (remove) {
      auto removed = remove_pack(pack_dir);
      if (!removed) return core::fail(std::move(removed.error()));
      touched += *removed;
      continue;
    }
    auto written = write_pack(pack_dir, pack.text);
    if (!written) return core::fail(std::move(written.error()));
    ++touched;
  }
  touched += clear_plugin_copies(folder, remove, plugin_skills);
  if (remove) return touched;
  for (const PluginSkill& skill : plugin_skills) {
    if (!project::is_safe_name(skill.name)) continue;
    auto copied = copy_plugin_skill(folder, skill);
    if (!copied) return core::fail(std::move(copied.error()));
    if (*copied) ++touched;
  }
  return touched;
}

std::vector<ExpectedSkill> expected_skills(std::span<const PluginSkill> plugin_skills) {
  std::vector<ExpectedSkill> expected;
  for (const PluginSkill& skill : plugin_skills) {
    if (project::is_safe_name(skill.name)) expected.push_back({skill.name, read_text(skill.dir / "SKILL.md")});
  }
  return expected;
}

SkillCounts check_skills(const fs::path& folder, std::span<const ExpectedSkill> expected) {
  SkillCounts counts;
  auto count = [&counts](const std::optional<std::string>& installed, std::string_view text, bool readable) {
    if (!installed) return;
    ++counts.present;
    if (readable && *installed == text) ++counts.current;
  };
  for (const BuiltinPack& pack : kPacks) count(read_text(folder / pack.name / "SKILL.md"), pack.text, true);
  for (const ExpectedSkill& skill : expected) {
    count(read_text(folder / skill.name / "SKILL.md"), skill.text.value_or(""), skill.text.has_value());
  }
  return counts;
}

SkillCounts check_skills(const fs::path& folder, std::span<const PluginSkill> plugin_skills) {
  return check_skills(folder, expected_skills(plugin_skills));
}

bool shared_entry_elsewhere(const fs::path& home, std::string_view id) {
  if (id != "codex" && toml_entry_status(codex_home(home) / "config.toml", "").installed) return true;
  if (id != "claude" && json_entry_status(home / ".claude.json", "", EntryStyle::kTypeHttp).installed) return true;
  return id != "antigravity" &&
         json_entry_status(home / ".gemini" / "config" / "mcp_config.json", "", EntryStyle::kServerUrl).installed;
}

core::Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(core::Error::from_system(ec));
    const fs::path& source = it->path();
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return core::fail(core::Error::from_system(ec));
    if (type == fs::file_type::symlink) continue;
    const fs::path target = to / source.filename();
    if (type == fs::file_type::directory) {
      auto copied = copy_dir_recursive(source, target);
      if (!copied) return copied;
      continue;
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::fail(core::Error::from_system(ec));
  }
  return {};
}

}  // namespace vexa::server::clients
