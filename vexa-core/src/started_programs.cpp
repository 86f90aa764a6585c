#include "vexa-core/src/started_programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vexa-core/src/process_sweep.hpp"

namespace vexa::core {

namespace {

constexpr auto kReapPeriod = std::chrono::seconds(1);
// More groups than a server runs programs at once; a group past this is not
// guarded (it still ends with its handle).
constexpr int kGuardedGroups = 4096;

// The children that an owner waits for. The lock is also held across every
// start by an owner, and across every reap of the reaper, so the reaper never
// takes a child before the owner has noted it.
struct Owned {
  std::mutex mutex;
  std::unordered_set<int> pids;  // guarded by `mutex`
};

Owned& owned_table() {
  static Owned* const table = new Owned();  // never destroyed: detached threads use it to the end
  return *table;
}

// The writing end of the pipe to the guard, non-blocking; -1 without one.
std::atomic<int> guard_fd{-1};
// The guard's process id; 0 without one.
std::atomic<pid_t> guard_pid{0};

// What the pipe to the guard carries, one record per event.
enum class GuardNote : std::int32_t { kGroupStarted = 1, kGroupEnded = 2, kLivesOn = 3 };
struct GuardRecord {
  GuardNote note;
  std::int32_t pid;
};

// The descendants of the server: in the guard, recorded while the server
// lives and ended once it has gone; in the server, ended at its orderly
// end. In static storage (the process table is large); the server's copy
// is guarded by `sweep_mutex`.
DescendantSweep descendants;
std::mutex sweep_mutex;

void tell_guard(GuardNote note, int pid) {
  const int fd = guard_fd.load();
  if (fd < 0) return;
  const GuardRecord record{note, static_cast<std::int32_t>(pid)};
  // A record is shorter than PIPE_BUF, so it goes whole or not at all; a
  // full pipe (a guard that stopped reading) loses it rather than block.
  ssize_t n;
  do {
    n = ::write(fd, &record, sizeof record);
  } while (n < 0 && errno == EINTR);
}

// How often the guard records the server's descendants: a process started
// (and left behind with setsid) less than this before the server was
// killed is not known to the guard.
constexpr int kRecordPeriodMs = 500;

// CLOCK_MONOTONIC in milliseconds (async-signal-safe).
std::int64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The guard's table of started groups.
struct Groups {
  int pgids[kGuardedGroups];
  int count = 0;

  void apply(const GuardRecord& r) {
    if (r.note == GuardNote::kGroupStarted && r.pid > 0 && count < kGuardedGroups) {
      pgids[count++] = r.pid;
    } else if (r.note == GuardNote::kGroupEnded) {
      for (int i = 0; i < count; ++i) {
        if (pgids[i] == r.pid) {
          pgids[i] = pgids[--count];
          break;
        }
      }
    } else if (r.note == GuardNote::kLivesOn && r.pid > 0) {
      descendants.keep(r.pid);
    }
  }
};

Groups guard_groups;

// Between the fork and its end the guard makes async-signal-safe calls only:
// the server may have had other threads, holding locks, when it forked.
[[noreturn]] void run_guard(int read_fd, int max_fd, pid_t server) {
  sigset_t all;
  sigfillset(&all);
  // Signals meant for the server (a console's Ctrl-C, a service stop) must
  // not end the guard before the server: its work begins when the server
  // has gone.
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "orvanta-guard");
  if (read_fd != 0 && ::dup2(read_fd, 0) < 0) ::_exit(1);
  if (::close_range(1, ~0U, 0) != 0) {
    for (int fd = 1; fd < max_fd; ++fd) ::close(fd);
  }
  const bool sweeps = descendants.set_root(server, ::getpid());
  alignas(GuardRecord) char buffer[1024];
  std::size_t kept = 0;
  std::int64_t recorded_at = monotonic_ms();
  for (;;) {
    pollfd p{0, POLLIN, 0};
    const int ready = ::poll(&p, 1, kRecordPeriodMs);
    if (ready < 0 && errno == EINTR) continue;
    // Also while records keep coming.
    if (sweeps && monotonic_ms() - recorded_at >= kRecordPeriodMs) {
      descendants.record();
      recorded_at = monotonic_ms();
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(0, buffer + kept, sizeof buffer - kept);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    kept += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; used + sizeof(GuardRecord) <= kept; used += sizeof(GuardRecord)) {
      GuardRecord record;
      std::memcpy(&record, buffer + used, sizeof record);
      guard_groups.apply(record);
    }
    std::memmove(buffer, buffer + used, kept - used);
    kept -= used;
  }
  for (int i = 0; i < guard_groups.count; ++i) ::kill(-guard_groups.pgids[i], SIGKILL);
  // What left its group (a program that put itself in a session of its
  // own) was recorded while the server lived.
  if (sweeps) descendants.end_all();
  ::_exit(0);
}

// The children of this process that have ended and wait to be reaped.
std::vector<int> ended_children() {
  std::vector<int> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // After "pid (name) ": the state, then the parent's pid.
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || close[1] == '\0' || close[2] != 'Z') continue;
    const char* parent = close + 3;
    while (*parent == ' ') ++parent;
    if (std::strncmp(parent, self.c_str(), self.size()) == 0 && parent[self.size()] == ' ')
      out.push_back(std::stoi(name));
  }
  return out;
}

// Reaps `pid` when no owner waits for it; the lock is held.
void reap_if_orphan(Owned& table, int pid) {
  if (!table.pids.contains(pid)) ::waitpid(pid, nullptr, WNOHANG);
}

void reap_orphans() {
  Owned& table = owned_table();
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    std::lock_guard lock(table.mutex);
    if (table.pids.contains(info.si_pid)) break;
    reap_if_orphan(table, info.si_pid);
  }
  // The first ended child waits for its owner and hides the others from
  // waitid; the process table shows them.
  const std::vector<int> ended = ended_children();
  std::lock_guard lock(table.mutex);
  for (const int pid : ended) reap_if_orphan(table, pid);
}

[[noreturn]] void reaper_loop() {
  for (;;) {
    reap_orphans();
    std::this_thread::sleep_for(kReapPeriod);
  }
}

Result<void> start_guard() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  const int max_fd = descriptor_ceiling();
  const pid_t server = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(Error::from_errno(err));
  }
  if (pid == 0) run_guard(fds[0], max_fd, server);
  ::close(fds[0]);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  guard_pid.store(pid);
  guard_fd.store(fds[1]);
  return {};
}

}  // namespace

Result<void> guard_started_programs() {
  static std::once_flag once;
  Result<void> result;
  std::call_once(once, [&result] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    result = start_guard();
    try {
      std::thread(reaper_loop).detach();
    } catch (const std::system_error& e) {
      if (result) result = fail(Error::from_system(e.code()));
    }
  });
  return result;
}

OwnedStart::OwnedStart() { owned_table().mutex.lock(); }

OwnedStart::~OwnedStart() { owned_table().mutex.unlock(); }

void OwnedStart::owned(int pid) {
  // The lock is held by this object.
  owned_table().pids.insert(pid);
}

int reap_owned_child(int pid) {
  Owned& table = owned_table();
  std::lock_guard lock(table.mutex);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  table.pids.erase(pid);
  return got == pid ? status : 0;
}

int wait_owned_child(int pid) {
  // Waited for without reaping, and so without the lock; the reap then
  // takes no time.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  return reap_owned_child(pid);
}

int descriptor_ceiling() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
}

void note_group_started(int pgid) { tell_guard(GuardNote::kGroupStarted, pgid); }

void note_group_ended(int pgid) { tell_guard(GuardNote::kGroupEnded, pgid); }

void note_lives_on(int pid) {
  if (guard_pid.load() == 0) return;
  {
    std::lock_guard lock(sweep_mutex);
    descendants.keep(pid);
  }
  tell_guard(GuardNote::kLivesOn, pid);
}

int end_started_programs() {
  const pid_t guard = guard_pid.load();
  if (guard == 0) return 0;
  std::lock_guard lock(sweep_mutex);
  if (!descendants.set_root(::getpid(), guard)) return 0;
  return descendants.end_all();
}

}  // namespace vexa::core
