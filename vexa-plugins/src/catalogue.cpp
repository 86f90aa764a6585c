#include "vexa-plugins/src/catalogue.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/registry.hpp"
#include "vexa-plugins/src/registry_sources.hpp"
#include "vexa-plugins/src/registry_sync.hpp"
#include "vexa-plugins/src/runtime_check.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-plugins/src/versions.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

using Entries = std::vector<CatalogueEntry>;

bool newer(std::string_view a, std::string_view b) { return store::compare_versions(a, b) > 0; }

// How an offered version meets the installed ones: none when the entry is
// not offered (the same or a newer version is installed), else the action
// and the installed version for an upgrade.
std::optional<std::pair<std::string, std::optional<std::string>>> action_for(const InstalledVersions& installed,
                                                                             std::string_view id,
                                                                             std::string_view version) {
  const auto it = std::ranges::find(installed, id, &InstalledVersions::value_type::first);
  if (it == installed.end()) return std::pair{std::string("install"), std::optional<std::string>()};
  if (!newer(version, it->second)) return std::nullopt;
  return std::pair{std::string("upgrade"), std::optional<std::string>(it->second)};
}

std::vector<std::string> first_tags(const std::vector<std::string>& tags) {
  return {tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(std::min(tags.size(), kMaxCatalogueTags))};
}

// A list with one entry per id, in the order the ids came.
class Merged {
 public:
  Merged() = default;
  explicit Merged(Entries list) : list_(std::move(list)) {
    for (std::size_t i = 0; i < list_.size(); ++i) at_.emplace(list_[i].id, i);
  }

  // Adds `entry`, or lets it replace the listed entry of its id when its
  // version is greater; the listed one wins on equal versions.
  void add(CatalogueEntry entry) {
    const auto [it, fresh] = at_.try_emplace(entry.id, list_.size());
    if (fresh) {
      list_.push_back(std::move(entry));
    } else if (CatalogueEntry& listed = list_[it->second]; newer(entry.version, listed.version)) {
      listed = std::move(entry);
    }
  }

  Entries take() && { return std::move(list_); }

 private:
  Entries list_;
  std::unordered_map<std::string, std::size_t> at_;  // id -> position in list_
};

void sort_entries(Entries& list) {
  std::ranges::stable_sort(list, [](const CatalogueEntry& a, const CatalogueEntry& b) {
    const bool ua = a.action == "upgrade";
    const bool ub = b.action == "upgrade";
    if (ua != ub) return ua;
    return a.name < b.name;
  });
}

std::string folder_label(const fs::path& folder) {
  const fs::path last = folder.filename();
  return last.empty() ? core::display_path(folder) : core::display_path(last);
}

// The source an entry of a scanned folder is listed under.
struct FolderSource {
  std::string_view id;
  std::string name;
};

std::optional<CatalogueEntry> local_entry(const fs::path& dir, const FolderSource& source,
                                          const InstalledVersions& installed, std::string_view app_version) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  const auto text = core::read_file(dir / std::string(store::kManifestFile));
  if (!text) return std::nullopt;
  auto manifest = manifest::parse(*text);
  if (!manifest) return std::nullopt;
  auto action = action_for(installed, manifest->id, manifest->version);
  if (!action) return std::nullopt;
  CatalogueEntry e;
  e.source_id = std::string(source.id);
  e.source_name = source.name;
  e.id = manifest->id;
  e.name = manifest->name;
  e.description = manifest->description;
  e.version = manifest->version;
  e.tags = first_tags(manifest->tags);
  e.author = manifest->author;
  e.homepage = manifest->homepage;
  e.has_ui = manifest->ui.has_value();
  e.action = std::move(action->first);
  e.installed_version = std::move(action->second);
  if (manifest->min_app_version && newer(*manifest->min_app_version, app_version)) {
    e.blocked = fmt::format("要本体 {} 以上（现在 {}）", *manifest->min_app_version, app_version);
  } else if (auto runtime = store::node_runtime_problem(dir, *manifest)) {
    e.blocked = std::move(runtime->message);
  }
  e.local_path = dir.string();
  return e;
}

void scan_folder(const fs::path& folder, const FolderSource& source, const InstalledVersions& installed,
                 std::string_view app_version, Merged& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (std::size_t seen = 0; it != fs::directory_iterator() && seen < kMaxFolderEntries; it.increment(ec)) {
    if (ec) break;
    ++seen;
    if (auto e = local_entry(it->path(), source, installed, app_version)) out.add(std::move(*e));
  }
}

std::optional<CatalogueEntry> index_entry(const Source& source, const IndexEntry& entry,
                                          const InstalledVersions& installed) {
  if (check_index_entry(entry) || !resolve_entry_url(source.url, entry.zip_url)) return std::nullopt;
  auto action = action_for(installed, entry.id, entry.version);
  if (!action) return std::nullopt;
  CatalogueEntry e;
  e.source_id = source.id;
  e.source_name = source.name;
  e.insecure = source.insecure;
  e.id = entry.id;
  e.name = entry.name;
  e.description = entry.description;
  e.version = entry.version;
  e.tags = first_tags(entry.tags);
  e.author = entry.author;
  e.homepage = entry.homepage;
  if (entry.icon_url) {
    if (auto icon = resolve_entry_url(source.url, *entry.icon_url)) e.icon_url = icon->text();
  }
  e.size = entry.size;
  e.has_ui = entry.has_ui;
  e.action = std::move(action->first);
  e.installed_version = std::move(action->second);
  return e;
}

}  // namespace

const json::RecordOf<CatalogueEntry>& json_record(std::type_identity<CatalogueEntry>) {
  using json::required;
  using E = CatalogueEntry;
  static const auto r =
      json::Record::of<E>("CatalogueEntry",
                          {
                              required<&E::source_id>("source_id"),
                              required<&E::source_name>("source_name"),
                              required<&E::insecure>("insecure"),
                              required<&E::id>("id"),
                              required<&E::name>("name"),
                              required<&E::description>("description"),
                              required<&E::version>("version"),
                              required<&E::tags>("tags"),
                              json::field<&E::author>("author").null_when_absent(),
                              json::field<&E::homepage>("homepage").null_when_absent(),
                              json::field<&E::icon_url>("icon_url").null_when_absent(),
                              required<&E::size>("size"),
                              required<&E::has_ui>("has_ui"),
                              required<&E::action>("action"),
                              json::field<&E::installed_version>("installed_version").null_when_absent(),
                              json::field<&E::blocked>("blocked").null_when_absent(),
                              json::field<&E::local_path>("local_path").null_when_absent(),
                          })
          .positional();
  return r;
}

core::Result<CheckedUrl> resolve_entry_url(std::string_view index_url, std::string_view entry_url) {
  const auto base = core::parse_url(index_url);
  if (!base) return core::fail("订阅源地址不对", core::ErrorKind::kInvalid);
  const auto resolved = core::resolve_url(*base, core::trim_unicode(entry_url));
  if (!resolved) return core::fail(fmt::format("地址写得不对：{}", entry_url), core::ErrorKind::kInvalid);
  return check_url(resolved->href());
}

Entries local_entries(const fs::path& plugins, const InstalledVersions& installed, std::string_view app_version) {
  core::assert_may_block();
  Merged out;
  for (const std::string& folder : load_local_folders(plugins)) {
    scan_folder(folder, {kLocalSourceId, "本地 · " + folder_label(folder)}, installed, app_version, out);
  }
  // After the folders a person chose, so that one of them wins on an equal
  // version (a driver under development beside the one that came along).
  if (const auto bundled = bundled_folder()) {
    scan_folder(*bundled, {kBundledSourceId, std::string(kBundledSourceName)}, installed, app_version, out);
  }
  return std::move(out).take();
}

Entries source_entries(const fs::path& plugins, const InstalledVersions& installed) {
  core::assert_may_block();
  Merged merged;
  for (const Source& source : load_sources(plugins)) {
    if (!source.enabled) continue;
    const auto index = cached_index(plugins, source.id);
    if (!index) continue;
    for (const IndexEntry& entry : index->plugins) {
      if (auto e = index_entry(source, entry, installed)) merged.add(std::move(*e));
    }
  }
  Entries out = std::move(merged).take();
  sort_entries(out);
  return out;
}

Entries catalogue(const fs::path& plugins, const InstalledVersions& installed, std::string_view app_version) {
  Merged merged(local_entries(plugins, installed, app_version));
  for (CatalogueEntry& e : source_entries(plugins, installed)) merged.add(std::move(e));
  Entries out = std::move(merged).take();
  sort_entries(out);
  return out;
}

}  // namespace vexa::plugins::registry
