#pragma once

// Changes of files and folders as the kernel reports them, so that a reader
// can leave the files alone while nothing changed. Linux: inotify; a
// platform without an implementation has no watch, and its readers look at
// the files every time.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vexa::project {

enum class WatchKind {
  kFolder,  // the folder itself and its entries (created, removed, renamed, written, attributes)
  kFile,    // the file's content and attributes, and the file itself going
};

// One watched file or folder. Paths that name the same file (links
// followed) share one id.
using WatchId = int;

struct WatchAdd {
  enum class Status {
    kWatched,    // `id` is valid
    kAbsent,     // the path names nothing of that kind: missing, or no folder
    kFailed,     // the path could not be watched (no access, …)
    kExhausted,  // the system's watch limit (or memory) is used up
  };
  Status status = Status::kFailed;
  WatchId id = -1;
};

// A change noticed on `id`: to the folder entry `name`, or (`name` empty) to
// the watched file or folder itself. `ended`: the kernel dropped the watch
// (its file was deleted, its file system unmounted); the id is no longer in
// use.
struct WatchEvent {
  WatchId id = -1;
  std::string_view name;
  bool ended = false;
};

// One set of watches with one queue of changes. Not thread-safe: the owner
// serialises the calls.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Watches what `path` names now, links followed; an id already handed out
  // when that file or folder is watched already.
  virtual WatchAdd add(const std::filesystem::path& path, WatchKind kind) = 0;
  // Stops watching `id`; changes still queued for it may follow.
  virtual void remove(WatchId id) = 0;
  // Reads every queued change, handing each to `seen`, without waiting.
  // False when changes may have been lost (the queue overflowed or could not
  // be read): take everything as changed.
  virtual bool drain(const std::function<void(const WatchEvent&)>& seen) = 0;
  // True when the file system holding `path` reports every change of its
  // files to the watch (a local one); false for network and user-space file
  // systems, whose changes made elsewhere go unreported.
  virtual bool reports_all(const std::filesystem::path& path) const = 0;
};

// A new empty watch, or null where the platform has none or it cannot be
// made now (then the caller looks at its files every time).
std::unique_ptr<ChangeWatch> make_change_watch();

// Notes once per process, at debug level, that watching is not available,
// with `why`.
void note_watch_unavailable(std::string_view why);

}  // namespace vexa::project
