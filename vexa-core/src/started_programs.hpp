#pragma once

#include "vexa-core/src/error.hpp"

// The bookkeeping of the programs this process starts, so that none of them
// (nor anything they start) outlives the server: which children have an
// owner that waits for them, the reaper of the rest, and the guard that ends
// every started process group once the server has ended, however it ended.
namespace vexa::core {

// Makes this process the subreaper of what it starts (a process whose parent
// ends comes back to it instead of going to init), starts the thread that
// reaps such orphans once they end, and forks the guard: a small process that
// reads the started process groups from a pipe, records every process below
// this one twice a second (with its start time), and, once the pipe's
// writing end has gone with this process (an exit, a crash, kill -9), kills
// each group that was not ended before and every recorded process that
// still runs, with what lies below it: also a program that left its group
// and session (setsid) is ended. Whatever was noted as living on
// (note_lives_on()) is spared. Call once, from the server's process
// entry: the reaper takes every ended child that no owner noted
// (OwnedStart), so a library or test that starts children by its own means
// must not call it. Error: the guard could not be started (the system's
// error); the subreaper and the reaper are set up all the same.
Result<void> guard_started_programs();

// Held around the start of a child by a caller that waits for the child
// itself: the reaper is kept off until the child is noted, so it cannot reap
// a child that ends at once before its owner knows its pid. Any thread; not
// nested.
class OwnedStart {
 public:
  OwnedStart();
  ~OwnedStart();
  OwnedStart(const OwnedStart&) = delete;
  OwnedStart& operator=(const OwnedStart&) = delete;

  // Notes `pid`, just started, as waited for by its owner.
  void owned(int pid);
};

// Waits without limit until owned child `pid` has ended, reaps it and forgets
// it; its wait status as waitpid gives it (0 when the system could not tell).
// Blocks the calling thread.
int wait_owned_child(int pid);

// Reaps owned child `pid`, known to have ended, and forgets it; its wait
// status (0 when the system could not tell). Never blocks.
int reap_owned_child(int pid);

// The descriptor numbers a child may have inherited lie below this (the
// soft limit, at most 65536): the range to mark or close one by one where
// close_range is missing.
int descriptor_ceiling();

// Tells the guard that process group `pgid` was started, or that it has been
// ended (killed before its leader is reaped, so the number cannot have gone
// to another group). Nothing without a guard. Never blocks.
void note_group_started(int pgid);
void note_group_ended(int pgid);

// Tells the guard that `pid`, just started, is meant to outlive this
// process: neither it nor a process of its group or session, nor anything
// below those, is ended by the guard or by end_started_programs(). Nothing
// without a guard. Never blocks on the guard.
void note_lives_on(int pid);

// At this process's orderly end, after its own programs were stopped: ends
// every process below this one but the guard and what lives on, also what
// left its group with setsid (each process stopped, then killed, known by
// its start time). Nothing without a guard (a library or test that starts
// children by its own means keeps them). The number ended. Blocks while it
// reads the process table.
int end_started_programs();

}  // namespace vexa::core
