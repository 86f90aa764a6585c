#pragma once

#include <sys/types.h>

#include <cstdint>

// Ending every process below one process, also those that left its process
// group and session (a program that daemonised with setsid): the process
// table read from /proc, each process known by its number and its start
// time, so that a number the system gave to a later process is never
// signalled. Usable in a child forked from a threaded process: system calls
// only, fixed storage, nothing allocated. Linux only.
namespace vexa::core {

// A process known by its number and its start time (clock ticks after boot).
struct ProcessId {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// One line of the process table.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  std::uint64_t start = 0;
  bool zombie = false;  // ended, waiting to be reaped
};

// The descendants of a process, recorded while it lives, and their end.
// Not thread-safe: one owner (the guard process, or the server under a
// lock). Large (the table of every process): keep it in static storage.
class DescendantSweep {
 public:
  static constexpr int kMaxProcesses = 32768;  // table lines read; past this the rest is not seen
  static constexpr int kMaxRecorded = 4096;
  static constexpr int kMaxKept = 256;

  // `root` (a running process) and what lies below it are swept; `self`
  // (the caller, when it is itself below `root`) never. The root is known
  // by its start time too: a later process that takes its number is no
  // root. The record of an earlier root is dropped. False when `root`
  // cannot be read.
  bool set_root(pid_t root, pid_t self);

  // A process that is meant to outlive the root: neither it, nor a process
  // of its group or session, nor anything below those is recorded or
  // ended. The oldest of more than kMaxKept is forgotten.
  void keep(pid_t pid);

  // Adds every process below the root that runs now to the record and
  // drops recorded ones that have ended. Nothing when the root is gone (its
  // descendants have moved to another parent and are no longer found).
  void record();

  // Ends, with SIGKILL after stopping them (a stopped process forks no
  // more), every recorded process that still runs, everything below one,
  // and everything below the root while it lives. The number of processes
  // ended (one that had ended already, waiting to be reaped, is not
  // counted).
  int end_all();

  // The recorded processes (tests).
  int recorded_count() const { return recorded_count_; }

 private:
  void scan();
  int find(pid_t pid) const;
  bool kept(const ProcessEntry& e) const;
  bool recorded(const ProcessEntry& e) const;
  // Whether `e` is the root's descendant (through its parents while the
  // root lives) or a recorded one's, and neither kept nor the caller.
  bool swept(const ProcessEntry& e, bool root_alive) const;

  bool root_alive() const;

  pid_t root_ = 0;
  std::uint64_t root_start_ = 0;
  pid_t self_ = 0;
  ProcessEntry table_[kMaxProcesses];
  int count_ = 0;
  ProcessId recorded_[kMaxRecorded];
  int recorded_count_ = 0;
  pid_t kept_[kMaxKept] = {};
  int kept_next_ = 0;
  int kept_count_ = 0;
  ProcessId stopped_[kMaxRecorded];
  int stopped_count_ = 0;
};

// The table line of process `pid` as /proc shows it; false when it cannot
// be read (the process has gone).
bool read_process_entry(pid_t pid, ProcessEntry& out);

// Sends `signal` to `id` when that process still runs under its number
// (checked through a pidfd, so that no later process can take the number
// in between). Whether the signal was sent.
bool signal_process(const ProcessId& id, int signal);

}  // namespace vexa::core
