#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_symbols.hpp"

namespace vexa::project {

// What a file's content is taken to be the same as long as it keeps: the
// identity of the file a path names (links followed).
struct FileIdentity {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  // The file changed so shortly before it was read that a later change
  // within the same clock tick could keep every field above: it is read
  // again at the next check.
  bool recent = false;

  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns &&
           inode == o.inode && device == o.device;
  }
};

// The identity of `path` now.
FileIdentity identity_of(const std::filesystem::path& path);

// How many full looks at the project files (one identity check per file)
// the stores have made since the process started; a check the change watch
// vouches for makes none. Tests and benchmarks watch it. Thread-safe.
std::uint64_t full_looks();

struct ProjectValues;

// A value loaded on the first call of get(), once; thread-safe.
template <typename T>
class Lazy {
 public:
  explicit Lazy(std::function<T()> load) : load_(std::move(load)) {}
  const T& get() const {
    std::call_once(once_, [this] { value_.emplace(load_()); });
    return *value_;
  }

 private:
  std::function<T()> load_;  // constant after construction
  mutable std::once_flag once_;
  mutable std::optional<T> value_;  // set once, under once_
};

// One screen folder: its screen.json read and parsed, or why not.
struct ScreenFile {
  FileIdentity identity;
  core::Result<std::shared_ptr<const model::Screen>> screen;
};

// The project as its files held it at one moment. Immutable once installed
// (the derived values are computed on first use and never change after);
// shared by every reader that took it. Each part keeps the outcome of its
// load: the value, or the error the loader gave, word for word.
struct ProjectSnapshot {
  // Counts installed snapshots of one store, from 1.
  std::uint64_t generation = 0;
  // The project folder the files were read from; empty for a snapshot made
  // in memory.
  std::filesystem::path project_dir;

  // The summaries of the readable screens sorted by document id, or the
  // listing error.
  core::Result<std::vector<model::ScreenSummary>> screen_list = std::vector<model::ScreenSummary>{};
  // Every screen in listing order, each loaded by its document id.
  core::Result<std::vector<std::shared_ptr<const model::Screen>>> screens =
      std::vector<std::shared_ptr<const model::Screen>>{};

  // The configuration files, each loaded on first use (a loader may store a
  // generated default, which only a reader of that file should cause) and
  // then kept, also by the next snapshots, until the file or what its
  // default is derived from changes.
  const core::Result<std::vector<model::TagDef>>& tags() const { return tags_->get(); }
  const core::Result<std::vector<model::AlarmRule>>& alarm_rules() const { return alarm_rules_->get(); }
  // The same outcome, shared: the pointer stays the same for every snapshot
  // that keeps this load of the file.
  std::shared_ptr<const core::Result<std::vector<model::AlarmRule>>> shared_alarm_rules() const {
    return {alarm_rules_, &alarm_rules_->get()};
  }
  const core::Result<std::vector<model::HistoryGroup>>& history_groups() const { return history_groups_->get(); }
  std::shared_ptr<const core::Result<std::vector<model::HistoryGroup>>> shared_history_groups() const {
    return {history_groups_, &history_groups_->get()};
  }
  const core::Result<model::OeeProjectConfig>& oee() const { return oee_->get(); }
  std::shared_ptr<const core::Result<model::OeeProjectConfig>> shared_oee() const { return {oee_, &oee_->get()}; }
  // collect.json: the default configuration while it is missing, the
  // normalised configuration, or why it cannot be used.
  const core::Result<model::CollectConfig>& collect() const { return collect_->get(); }
  const std::vector<SymbolMissRecord>& symbol_misses() const { return symbol_misses_->get(); }

  // The screen of that id as the store's loader finds it: none for an id
  // that breaks the id rule or names no screen file; the read or parse error
  // of its file.
  core::Result<std::shared_ptr<const model::Screen>> screen(std::string_view id) const;

  // A value computed from this snapshot alone, once, on the first call for
  // the type T (each derived value has a type of its own), and kept with the
  // snapshot. `make(const ProjectSnapshot&)` returns a T; it must not ask for
  // a derived value of the same type, nor of a type whose make asks for T. A
  // call that comes while the value is being made waits for it; values of
  // other types are made beside it. Thread-safe.
  template <typename T, typename Make>
  std::shared_ptr<const T> derived(Make&& make) const {
    std::shared_ptr<DerivedSlot> slot;
    {
      std::lock_guard lock(derived_mutex_);
      std::shared_ptr<DerivedSlot>& in_map = derived_[std::type_index(typeid(T))];
      if (!in_map) in_map = std::make_shared<DerivedSlot>();
      if (in_map->value) return std::static_pointer_cast<const T>(in_map->value);
      slot = in_map;
    }
    std::lock_guard making(slot->making);
    {
      std::lock_guard lock(derived_mutex_);
      if (slot->value) return std::static_pointer_cast<const T>(slot->value);
    }
    std::shared_ptr<const T> value = std::make_shared<const T>(make(*this));
    std::lock_guard lock(derived_mutex_);
    slot->value = value;
    return value;
  }

  // The value that derived() made for the type T, if it made one; never
  // makes it nor waits for it being made. Thread-safe.
  template <typename T>
  std::shared_ptr<const T> derived_if_made() const {
    std::lock_guard lock(derived_mutex_);
    const auto it = derived_.find(std::type_index(typeid(T)));
    return it != derived_.end() ? std::static_pointer_cast<const T>(it->second->value) : nullptr;
  }

  // The store's bookkeeping: the screen folders by name as read, and the
  // identities the configuration files had when they were read.
  std::map<std::string, ScreenFile, std::less<>> screen_files;
  std::vector<FileIdentity> config_identities;
  // The screens folder could not be listed: the listing error.
  std::optional<core::Error> listing_error;

 private:
  friend class SnapshotKeeper;
  friend std::shared_ptr<const ProjectSnapshot> snapshot_of(ProjectValues values, std::uint64_t generation);

  std::shared_ptr<const Lazy<core::Result<std::vector<model::TagDef>>>> tags_;
  std::shared_ptr<const Lazy<core::Result<std::vector<model::AlarmRule>>>> alarm_rules_;
  std::shared_ptr<const Lazy<core::Result<std::vector<model::HistoryGroup>>>> history_groups_;
  std::shared_ptr<const Lazy<core::Result<model::OeeProjectConfig>>> oee_;
  std::shared_ptr<const Lazy<core::Result<model::CollectConfig>>> collect_;
  std::shared_ptr<const Lazy<std::vector<SymbolMissRecord>>> symbol_misses_;

  // One derived value: `making` is held while it is made.
  struct DerivedSlot {
    std::mutex making;
    std::shared_ptr<const void> value;  // guarded by derived_mutex_
  };
  mutable std::mutex derived_mutex_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<DerivedSlot>> derived_;  // guarded by derived_mutex_
};

}  // namespace vexa::project
