#include "vexa-server/src/plugins/plugin_page.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/predicates.hpp"

namespace vexa::server::plugins {

namespace {

namespace fs = std::filesystem;
namespace host = vexa::plugins::host;

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::array<MimeRow, 21> kMimeTable{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},
    {"csv", "text/plain; charset=utf-8"},
}};

core::Error refused() { return core::Error(std::string(), core::ErrorKind::kNotFound); }

// Whether `file` lies below `base`, whole components compared (both
// canonical, so neither holds "." or "..").
bool lies_below(const fs::path& file, const fs::path& base) {
  auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  return b == base.end() && f != file.end();
}

// The canonical path of `p`, none when it cannot be resolved (missing, a
// broken link, no access).
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

std::string_view mime_for_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string extension = core::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (extension.empty()) return kOctetStream;
  const auto it = std::find_if(kMimeTable.begin(), kMimeTable.end(),
                               [&extension](const MimeRow& row) { return row.extension == extension; });
  return it == kMimeTable.end() ? kOctetStream : it->type;
}

core::Result<PageFile> plugin_page_response(const vexa::plugins::host::PluginHost& plugin_host, std::string_view id,
                                            std::string_view path) {
  std::optional<host::PluginView> view = host::plugin_view(plugin_host, id);
  if (!view) return std::unexpected(refused());
  if (!view->enabled) return std::unexpected(core::Error(std::string(kPluginDisabled), core::ErrorKind::kNotFound));
  if (!view->ui_entry) return std::unexpected(refused());
  std::optional<vexa::plugins::manifest::UiEntryDir> page = vexa::plugins::manifest::ui_entry_dir({*view->ui_entry});
  if (!page) return std::unexpected(refused());

  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string_view relative = path.empty() ? std::string_view(page->file) : path;
  // A NUL byte would end the name the system sees early, so that the file
  // served would not be the file named (nor typed by its name).
  if (!vexa::plugins::manifest::is_safe_relative_path(relative) || relative.find('\0') != std::string_view::npos) {
    return std::unexpected(refused());
  }

  const fs::path folder = fs::path(view->dir) / page->folder;
  const std::optional<fs::path> base = resolved(folder);
  const std::optional<fs::path> file = resolved(folder / relative);
  if (!base || !file || !lies_below(*file, *base)) return std::unexpected(refused());
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(refused());
  auto bytes = core::read_file(*file, kPageFileLimit);
  if (!bytes) return std::unexpected(refused());
  return PageFile{std::move(*bytes), mime_for_path(relative)};
}

}  // namespace vexa::server::plugins
