/*
 * Keeps the list of index sources in one JSON file and rebuilds the official entry at every load.
 * Adding, removing and switching a source all go through update_sources(), which holds the
 * registry lock while it loads the list, lets a callback change it and saves it; an error from the
 * callback ends the run before the save. The callbacks see the list as load_sources() arranges it,
 * official source first, and that arrangement is what gets written back.
 */
#include "vexa-plugins/src/registry_sources.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-plugins/src/address_rule.hpp"
#include "vexa-plugins/src/file_save.hpp"

#ifndef ORVANTA_OFFICIAL_PLUGINS_URL
#error "ORVANTA_OFFICIAL_PLUGINS_URL comes from the build settings (the top CMakeLists.txt)"
#endif

namespace vexa::plugins::registry {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::size_t kNameChars = 40;
constexpr std::size_t kIdDigits = 10;

fs::path sources_file(const fs::path& plugins) { return plugins / std::string(kSourcesFile); }

// The file's sources, none when it is missing, or why it does not read
// (kInvalid, "<file>: <reason>").
core::Result<std::optional<SourcesFile>> read_sources_file(const fs::path& file) {
  const auto unreadable = [&](std::string_view reason) {
    return core::fail(fmt::format("{}: {}", core::display_path(file), reason), core::ErrorKind::kInvalid);
  };
  auto bytes = core::read_file(file);
  if (!bytes) {
    // A missing file is a success without a value, not an error: save_sources() sets aside only a
    // file that fails to read, and a first save has none.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return unreadable(core::Error::from_system(bytes.error()).message());
  }
  auto read = json::read_bytes<SourcesFile>(*bytes);
  if (!read) return unreadable(read.error().text_with_path());
  return std::move(*read);
}

// The official source as the current address makes it, keeping what the
// person set (the switch) and what the last refresh found; the time of that
// refresh only while it was of this same address.
Source official_source(const std::optional<Source>& stored) {
  Source s;
  s.id = std::string(kOfficialId);
  s.name = std::string(kOfficialName);
  s.url = official_url();
  s.official = true;
  // An official address that check_url() refuses is still listed, with `insecure` left false.
  const auto checked = check_url(s.url);
  s.insecure = checked && checked->insecure;
  if (!stored) return s;
  s.enabled = stored->enabled;
  s.added_at = stored->added_at;
  s.last_error = stored->last_error;
  s.plugin_count = stored->plugin_count;
  s.skipped = stored->skipped;
  s.index_name = stored->index_name;
  // If the address changed since the last refresh, the time is dropped while the counts, index
  // name and last error stay until a refresh replaces them.
  if (stored->url == s.url) s.last_sync_ms = stored->last_sync_ms;
  return s;
}

// Whether `url` is the official index, as configured now or by default;
// `normalised` compares the normalised forms too.
bool is_official_address(std::string_view url, bool normalised) {
  const std::string current = official_url();
  // The built-in address counts as official even while the environment names another one, so it
  // cannot be subscribed to separately.
  if (url == current || url == default_official_url()) return true;
  if (!normalised) return false;
  for (const std::string_view official : {std::string_view(current), default_official_url()}) {
    const auto checked = check_url(official);
    // `url` has to be in normalised form already for this comparison to match; add_source() passes
    // the text of a checked address.
    if (checked && checked->text() == url) return true;
  }
  return false;
}

core::Error not_listed(std::string_view id) {
  return core::Error(fmt::format("没有这个订阅源：{}", id), core::ErrorKind::kNotFound);
}

// The name of a new subscription: the one given, else the address's host.
std::string subscription_name(std::string_view given, const CheckedUrl& checked) {
  // A name of nothing but white space counts as none given. Only a given name is cut to
  // kNameChars; a host is used in full.
  const std::string_view trimmed = core::trim_unicode(given);
  if (!trimmed.empty()) return std::string(core::first_chars(trimmed, kNameChars));
  if (checked.url.has_host() && !checked.url.host.empty()) return checked.url.host;
  return "订阅源";
}

}  // namespace

std::unique_lock<std::mutex> lock_registry() {
  // Initialised once, on first use, even when threads race for it. The returned lock owns the
  // mutex, so the caller must keep it in a named variable for as long as it needs the protection.
  static std::mutex m;
  return std::unique_lock(m);
}

const json::RecordOf<Source>& json_record(std::type_identity<Source>) {
  using json::field;
  using json::required;
  // The order of the members is part of the format, since a source may also be read from an array
  // by position: moving one or inserting one in the middle would shift the values of such files.
  // Built once, so the returned reference stays valid.
  static const auto r = json::Record::of<Source>("Source",
                                                 {
                                                     required<&Source::id>("id"),
                                                     required<&Source::name>("name"),
                                                     required<&Source::url>("url"),
                                                     required<&Source::enabled>("enabled"),
                                                     field<&Source::added_at>("added_at"),
                                                     field<&Source::last_sync_ms>("last_sync_ms").null_when_absent(),
                                                     field<&Source::last_error>("last_error").null_when_absent(),
                                                     field<&Source::plugin_count>("plugin_count"),
                                                     field<&Source::skipped>("skipped"),
                                                     field<&Source::index_name>("index_name").null_when_absent(),
                                                     field<&Source::insecure>("insecure"),
                                                     field<&Source::official>("official"),
                                                 })
                            .positional();
  return r;
}

const json::RecordOf<SourcesFile>& json_record(std::type_identity<SourcesFile>) {
  // `sources` is not required, so a file holding `{}` reads as an empty list and is not treated as
  // unreadable.
  static const auto r = json::Record::of<SourcesFile>("SourcesFile",
                                                      {
                                                          json::field<&SourcesFile::sources>("sources"),
                                                      })
                            .positional();
  return r;
}

json::ReadResult<Source> read_source(json::Source& src) {
  Source out;
  if (auto st = json::Codec<Source>::read(src, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

std::string official_url() {
  // getenv() needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  if (const char* value = std::getenv(std::string(kOfficialUrlEnv).c_str())) {
    const std::string_view text = value;
    // A value that fails either test is passed over silently in favour of the built-in address.
    // Whether the text is an admissible address is not checked here.
    if (core::is_valid_utf8(text) && !core::trim_unicode(text).empty()) return std::string(core::trim_unicode(text));
  }
  return std::string(default_official_url());
}

std::string_view default_official_url() { return ORVANTA_OFFICIAL_PLUGINS_URL; }

std::vector<Source> load_sources(const fs::path& plugins) {
  auto read = read_sources_file(sources_file(plugins));
  std::vector<Source> stored;
  // A read error and a missing file both leave `stored` empty, so the caller cannot tell them
  // apart.
  if (read && *read) stored = std::move((*read)->sources);

  std::optional<Source> official;
  if (const auto it = std::ranges::find(stored, kOfficialId, &Source::id); it != stored.end()) {
    // Taken out of the list before the loop below, so that its rebuilt form appears first and the
    // stored one is not added again.
    official = std::move(*it);
    stored.erase(it);
  }
  std::vector<Source> out;
  out.reserve(stored.size() + 1);
  out.push_back(official_source(official));
  for (Source& s : stored) {
    // A subscription whose address has since become the official one is left out, and the next
    // save drops it from the file too. The addresses are compared as written, without normalising.
    if (!is_official_address(s.url, false)) out.push_back(std::move(s));
  }
  return out;
}

core::Result<void> save_sources(const fs::path& plugins, const std::vector<Source>& sources, core::AtomicFileOps& ops) {
  const store::PluginFile file{plugins, kSourcesFile, "订阅源列表文件", "写订阅源列表失败"};
  // The file is read again because load_sources() hides a failure. Without this flag, a damaged
  // file would be replaced by the short list that was loaded in its place.
  const bool unreadable = !read_sources_file(sources_file(plugins));
  const SourcesFile whole{sources};
  return store::save_plugin_file(file, json::to_pretty(whole), unreadable, ops);
}

core::Result<void> update_sources(const fs::path& plugins,
                                  const std::function<core::Result<void>(std::vector<Source>&)>& change,
                                  core::AtomicFileOps& ops) {
  // Held until the function returns, so the save is covered as well as the load.
  const auto lock = lock_registry();
  std::vector<Source> sources = load_sources(plugins);
  // The callback works on a local copy, so whatever it changed before failing is simply discarded.
  if (auto changed = change(sources); !changed) return changed;
  return save_sources(plugins, sources, ops);
}

core::Result<Source> add_source(const fs::path& plugins, std::string_view name, std::string_view url,
                                core::AtomicFileOps& ops) {
  auto checked = check_url(url);
  if (!checked) return core::fail(checked.error());
  // The normalised text serves for the id, the duplicate test and the stored address, so two
  // spellings with the same normal form count as one source.
  const std::string address = checked->text();
  if (is_official_address(address, true)) {
    return core::fail("这是内置的官方源，已经在列表第一个了", core::ErrorKind::kInvalid);
  }
  Source added;
  // Derived from the address alone: a digest starting with 3fa9c01b7e gives "src-3fa9c01b7e", and
  // adding a removed address again gives the same id and cache path.
  added.id = "src-" + core::sha256_hex(address).substr(0, kIdDigits);
  added.name = subscription_name(name, *checked);
  added.url = address;
  added.added_at = core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  added.insecure = checked->insecure;
  auto updated = update_sources(
      plugins,
      [&](std::vector<Source>& sources) -> core::Result<void> {
        // The list includes the official source, which leaves room for 19 subscriptions. This test
        // comes first, so a repeated address in a full list is reported as a full list.
        if (sources.size() >= kMaxSources) return core::fail("订阅源最多 20 个", core::ErrorKind::kConflict);
        if (std::ranges::find(sources, address, &Source::url) != sources.end()) {
          return core::fail("这个订阅源已经加过了", core::ErrorKind::kConflict);
        }
        sources.push_back(added);
        return {};
      },
      ops);
  if (!updated) return core::fail(std::move(updated.error()));
  return added;
}

core::Result<void> remove_source(const fs::path& plugins, std::string_view id, core::AtomicFileOps& ops) {
  if (id == kOfficialId) return core::fail("官方源不能删；不想用可以把开关关掉", core::ErrorKind::kInvalid);
  auto updated = update_sources(
      plugins,
      [&](std::vector<Source>& sources) -> core::Result<void> {
        // An unknown id erases nothing and becomes an error, which also keeps the file from being
        // rewritten.
        if (std::erase_if(sources, [&](const Source& s) { return s.id == id; }) == 0) return core::fail(not_listed(id));
        return {};
      },
      ops);
  // The cache goes only after the shorter list is saved; a failed save leaves the source with its
  // cached index.
  if (!updated) return updated;
  // A source that was never fetched may have no cache file, and a failed deletion does not undo
  // the removal, so the outcome is dropped.
  std::error_code ignored;
  fs::remove(cache_path(plugins, id), ignored);
  return {};
}

core::Result<void> set_source_enabled(const fs::path& plugins, std::string_view id, bool enabled,
                                      core::AtomicFileOps& ops) {
  return update_sources(
      plugins,
      [&](std::vector<Source>& sources) -> core::Result<void> {
        // The official source is found here even if the file lacks it, because loading always adds
        // it; official_source() then carries the saved switch over to later loads.
        const auto it = std::ranges::find(sources, id, &Source::id);
        if (it == sources.end()) return core::fail(not_listed(id));
        it->enabled = enabled;
        return {};
      },
      ops);
}

fs::path cache_dir(const fs::path& plugins) { return plugins / std::string(kCacheDir); }

fs::path cache_path(const fs::path& plugins, std::string_view id) {
  // The id goes into the file name unaltered: "official" gives "official.json".
  return cache_dir(plugins) / fmt::format("{}.json", id);
}

}  // namespace vexa::plugins::registry
