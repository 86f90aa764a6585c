/*
 * Edits and inspects one table of a TOML text by walking its lines rather than parsing it. The
 * write path reads the file, filters its lines through toml_set_entry and hands the result to
 * replace_config. The status path walks the same way but only collects the address. Both paths
 * take table boundaries from toml_table_header and opens_array_of_tables, so a change to either
 * shifts what is removed and what is reported together.
 */
#include "vexa-server/src/clients/codex_config.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::clients {

namespace {

// TOML reads the bare, double-quoted and single-quoted spellings as the same key. They are
// compared as text with the name from toml_table_header.
constexpr std::string_view kEntryTables[] = {"mcp_servers.orvanta", "mcp_servers.\"orvanta\"", "mcp_servers.'orvanta'"};

// Lines split at LF, a CR right before the LF dropped with it; a final line
// without LF counts, a final LF makes no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the caller's buffer must outlive the lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without the npos test, lf + 1 would wrap to 0 and the loop would never shrink the text.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

// Exact match only: a `url` inside a sub-table of the entry is not the entry's address.
bool is_entry_table(std::string_view name) {
  for (std::string_view t : kEntryTables) {
    if (name == t) return true;
  }
  return false;
}

bool is_entry_or_sub_table(std::string_view name) {
  for (std::string_view t : kEntryTables) {
    // The dot test keeps a neighbour such as mcp_servers.orvanta2 out, while
    // mcp_servers.orvanta.env matches. The size test comes first so that the index stays in range.
    if (name.starts_with(t) && (name.size() == t.size() || name[t.size()] == '.')) return true;
  }
  return false;
}

// toml_table_header returns nothing for these lines, so both walkers need this second test to
// notice that the current table has ended.
bool opens_array_of_tables(std::string_view line) { return core::trim_unicode(line).starts_with("[["); }

std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The value of a `url = ...` line: the text up to the closing quote of the
// same kind, or the end; nothing for an unquoted value or another key.
std::optional<std::string> url_value(std::string_view line) {
  std::string_view t = core::trim_unicode(line);
  // A longer key such as `url_x = "a"` passes here but fails at the next test, where "_x" stands
  // instead of "=".
  if (!t.starts_with("url")) return std::nullopt;
  t = core::trim_unicode(t.substr(3));
  if (!t.starts_with('=')) return std::nullopt;
  t = core::trim_unicode(t.substr(1));
  if (t.empty() || (t.front() != '"' && t.front() != '\'')) return std::nullopt;
  // The search starts at 1 to step over the opening quote. For "ab" in quotes, close is 3 and the
  // value is the 2 characters from index 1.
  const std::size_t close = t.find(t.front(), 1);
  return std::string(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

}  // namespace

std::string codex_entry_table(std::string_view url) {
  return fmt::format("[mcp_servers.\"{}\"]\nurl = {}", kEntryName, toml_quoted(url));
}

std::optional<std::string> toml_table_header(std::string_view line) {
  const std::string_view t = core::trim_unicode(line);
  if (!t.starts_with('[') || t.starts_with("[[")) return std::nullopt;
  const std::size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view after = core::trim_unicode(t.substr(close + 1));
  if (!after.empty() && !after.starts_with('#')) return std::nullopt;
  return std::string(core::trim_unicode(t.substr(1, close - 1)));
}

std::string toml_set_entry(std::string_view text, std::string_view url, bool remove) {
  std::vector<std::string_view> kept;
  bool skipping = false;
  for (std::string_view line : split_lines(text)) {
    if (const auto name = toml_table_header(line)) {
      // Decided anew at each header, so repeated tables of the entry, in whichever spelling, are
      // all dropped.
      skipping = is_entry_or_sub_table(*name);
      if (skipping) continue;
    } else if (opens_array_of_tables(line)) {
      skipping = false;
    } else if (skipping) {
      continue;
    }
    kept.push_back(line);
  }
  while (!kept.empty() && core::trim_unicode(kept.back()).empty()) kept.pop_back();
  std::string out;
  for (std::string_view line : kept) {
    out += line;
    out += '\n';
  }
  if (!remove) {
    if (!kept.empty()) out += '\n';
    out += codex_entry_table(url);
    out += '\n';
  }
  return out;
}

core::Result<EditOutcome> write_codex_entry(const fs::path& path, std::string_view url, bool remove,
                                            const EditSeams& seams) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and goes to the
  // read below instead of being taken for a missing file.
  const bool existed = fs::exists(fs::symlink_status(path, ec));
  std::string text;
  if (existed) {
    auto read = read_config_text(path);
    if (!read) return core::fail(std::move(read.error()));
    text = std::move(*read);
  }
  if (remove && !existed) return EditOutcome{};
  // `existed` doubles as backup_first: a file about to be created has nothing to copy.
  return replace_config(path, toml_set_entry(text, url, remove), existed, seams);
}

EntryStatus toml_entry_status(const fs::path& path, std::string_view expected) {
  EntryStatus status;
  const auto text = read_config_text(path);
  if (!text) return status;
  bool inside = false;
  for (std::string_view line : split_lines(*text)) {
    if (const auto name = toml_table_header(line)) {
      inside = is_entry_table(*name);
      // Stays true once set, so a later foreign table ends `inside` without undoing the finding.
      status.installed = status.installed || inside;
    } else if (opens_array_of_tables(line)) {
      inside = false;
    } else if (inside) {
      if (auto url = url_value(line)) status.configured_url = std::move(url);
    }
  }
  status.points_here = status.configured_url && same_mcp_url(*status.configured_url, expected);
  return status;
}

}  // namespace vexa::server::clients
