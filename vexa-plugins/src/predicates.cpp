#include "vexa-plugins/src/predicates.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::plugins::manifest {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of `text` between the separators, empty ones included.
template <typename Fn>
bool all_parts(std::string_view text, std::string_view separators, Fn fn) {
  for (;;) {
    const std::size_t cut = text.find_first_of(separators);
    if (!fn(text.substr(0, cut))) return false;
    if (cut == std::string_view::npos) return true;
    text.remove_prefix(cut + 1);
  }
}

// A name of `max` characters at most, of a-z, digits and `joint`, beginning
// with a letter and never holding `joint` twice in a row. Only ASCII passes,
// so the byte count is the character count of every text that can pass.
bool is_word_name(std::string_view t, std::size_t max, char joint) {
  if (t.size() < 2 || t.size() > max || !is_lower(t.front())) return false;
  const char twice[] = {joint, joint, '\0'};
  if (t.find(twice) != std::string_view::npos) return false;
  return std::all_of(t.begin(), t.end(), [&](char c) { return is_lower(c) || is_digit(c) || c == joint; });
}

constexpr std::array<std::string_view, 16> kWriteWords = {
    "write_tag", "write_value", "write_var", "write_point", "write_plc", "write_device", "write_register", "write_coil",
    "set_tag",   "set_value",   "set_point", "setpoint",    "plc_write", "device_write", "force_value",    "force_tag",
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_quotes(std::string_view s) {
  const auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_valid_plugin_id(std::string_view text) {
  return is_word_name(text, kMaxPluginIdChars, '-') && text.back() != '-';
}

bool is_valid_tool_name(std::string_view text) { return is_word_name(text, kMaxToolNameChars, '_'); }

bool is_three_part_version(std::string_view text) {
  const std::string_view numbers = text.substr(0, text.find_first_of("-+"));
  int parts = 0;
  const bool digits = all_parts(numbers, ".", [&](std::string_view part) {
    ++parts;
    return !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
  });
  return digits && parts == 3;
}

bool is_safe_relative_path(std::string_view text) {
  const std::string_view p = core::trim_unicode(text);
  if (p.empty() || p.front() == '/' || p.front() == '\\' || p.front() == '~') return false;
  if (p.size() >= 2 && p[1] == ':') return false;
  return all_parts(p, "/\\", [](std::string_view part) { return part != ".."; });
}

bool has_path_separator(std::string_view command, const std::filesystem::path& folder) {
  if (command.find_first_of("/\\") != std::string_view::npos) return true;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(folder / std::string(command), ec);
  return !ec && std::filesystem::is_regular_file(st);
}

std::filesystem::path program_path(std::string_view command, const std::filesystem::path& folder) {
  if (!has_path_separator(command, folder)) return std::filesystem::path(std::string(command));
  std::string relative(command);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return folder / relative;
}

bool is_write_like_tool_name(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  return std::any_of(kWriteWords.begin(), kWriteWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::vector<std::string> check_skill_front_matter(std::string_view text, std::string_view folder_name) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!text.starts_with("---")) return {"SKILL.md 要以 --- 开头写 name 和 description"};
  const std::string_view rest = text.substr(3);
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return {"SKILL.md 开头的 --- 元信息块没有闭合"};
  std::optional<std::string_view> name;
  std::optional<std::string_view> description;
  all_parts(rest.substr(0, close), "\n", [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("name:")) {
      name = without_quotes(core::trim_unicode(line.substr(5)));
    } else if (line.starts_with("description:")) {
      description = core::trim_unicode(line.substr(12));
    }
    return true;
  });
  std::vector<std::string> out;
  if (!name) {
    out.emplace_back("元信息缺 name");
  } else if (*name != folder_name) {
    out.push_back(fmt::format("元信息 name「{}」要和技能目录名「{}」一致", *name, folder_name));
  }
  if (!description || description->empty()) {
    out.emplace_back("元信息缺 description（AI 助手靠它判断什么时候用这项技能）");
  }
  return out;
}

}  // namespace vexa::plugins::manifest
