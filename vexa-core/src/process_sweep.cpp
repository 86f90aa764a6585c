#include "vexa-core/src/process_sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vexa::core {

namespace {

// A directory entry as getdents64 gives it.
struct LinuxDirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// "/proc/<pid>/stat" into `out` (at least 32 bytes).
void stat_path(pid_t pid, char* out) {
  char digits[16];
  int n = 0;
  for (auto v = static_cast<unsigned>(pid); n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  std::memcpy(out, "/proc/", 6);
  char* at = out + 6;
  while (n > 0) *at++ = digits[--n];
  std::memcpy(at, "/stat", 6);
}

bool parse_number(const char*& at, std::uint64_t& out) {
  while (*at == ' ') ++at;
  if (*at < '0' || *at > '9') return false;
  out = 0;
  while (*at >= '0' && *at <= '9') out = out * 10 + static_cast<std::uint64_t>(*at++ - '0');
  return true;
}

bool skip_word(const char*& at) {
  while (*at == ' ') ++at;
  if (*at == '\0') return false;
  while (*at != ' ' && *at != '\0') ++at;
  return true;
}

// The fields of a stat line after "pid (name) ": the state, the parent,
// the group, the session, then 15 fields up to the start time.
bool parse_stat(const char* line, pid_t pid, ProcessEntry& out) {
  const char* close = std::strrchr(line, ')');
  if (close == nullptr) return false;
  const char* at = close + 1;
  std::uint64_t parent = 0, group = 0, session = 0, start = 0;
  while (*at == ' ') ++at;
  out.zombie = *at == 'Z';
  if (!skip_word(at) || !parse_number(at, parent) || !parse_number(at, group) || !parse_number(at, session)) {
    return false;
  }
  for (int i = 0; i < 15; ++i) {
    if (!skip_word(at)) return false;
  }
  if (!parse_number(at, start)) return false;
  out.pid = pid;
  out.parent = static_cast<pid_t>(parent);
  out.group = static_cast<pid_t>(group);
  out.session = static_cast<pid_t>(session);
  out.start = start;
  return true;
}

bool is_number(const char* name, pid_t& out) {
  if (name[0] < '1' || name[0] > '9') return false;
  long v = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || v > 100'000'000) return false;
    v = v * 10 + (*c - '0');
  }
  out = static_cast<pid_t>(v);
  return true;
}

}  // namespace

bool read_process_entry(pid_t pid, ProcessEntry& out) {
  char path[40];
  stat_path(pid, path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  ssize_t n;
  do {
    n = ::read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  return parse_stat(line, pid, out);
}

bool signal_process(const ProcessId& id, int signal) {
  // (Debian 12's <sys/pidfd.h> lacks C linkage; the calls go direct.)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, id.pid, 0));
  if (fd < 0) return false;
  ProcessEntry now;
  bool sent = false;
  // Read after the pidfd is held: a same start time means the pidfd holds
  // that very process, whatever happens to the number afterwards.
  if (read_process_entry(id.pid, now) && now.start == id.start) {
    sent = ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  }
  ::close(fd);
  return sent;
}

bool DescendantSweep::set_root(pid_t root, pid_t self) {
  ProcessEntry e;
  if (!read_process_entry(root, e)) return false;
  root_ = root;
  root_start_ = e.start;
  self_ = self;
  recorded_count_ = 0;
  return true;
}

bool DescendantSweep::root_alive() const {
  const int at = find(root_);
  return at >= 0 && table_[at].start == root_start_;
}

void DescendantSweep::keep(pid_t pid) {
  kept_[kept_next_] = pid;
  kept_next_ = (kept_next_ + 1) % kMaxKept;
  if (kept_count_ < kMaxKept) ++kept_count_;
  for (int i = 0; i < recorded_count_; ++i) {
    if (recorded_[i].pid == pid) {
      recorded_[i--] = recorded_[--recorded_count_];
    }
  }
}

void DescendantSweep::scan() {
  count_ = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(LinuxDirent64) char buffer[16384];
  bool sorted = true;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += d->reclen;
      pid_t pid;
      if (count_ >= kMaxProcesses || !is_number(d->name, pid)) continue;
      if (read_process_entry(pid, table_[count_])) {
        if (count_ > 0 && table_[count_ - 1].pid > pid) sorted = false;
        ++count_;
      }
    }
  }
  ::close(dir);
  if (sorted) return;
  // The system lists processes in rising order; should it not, an
  // insertion sort keeps find() right.
  for (int i = 1; i < count_; ++i) {
    const ProcessEntry e = table_[i];
    int j = i;
    for (; j > 0 && table_[j - 1].pid > e.pid; --j) table_[j] = table_[j - 1];
    table_[j] = e;
  }
}

int DescendantSweep::find(pid_t pid) const {
  int low = 0, high = count_;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (table_[mid].pid < pid) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < count_ && table_[low].pid == pid ? low : -1;
}

bool DescendantSweep::kept(const ProcessEntry& e) const {
  for (int i = 0; i < kept_count_; ++i) {
    const pid_t k = kept_[i];
    if (e.pid == k || e.group == k || e.session == k) return true;
  }
  return false;
}

bool DescendantSweep::recorded(const ProcessEntry& e) const {
  for (int i = 0; i < recorded_count_; ++i) {
    if (recorded_[i].pid == e.pid && recorded_[i].start == e.start) return true;
  }
  return false;
}

bool DescendantSweep::swept(const ProcessEntry& e, bool root_alive) const {
  const ProcessEntry* at = &e;
  // A chain longer than this is a loop the table showed mid-change.
  for (int depth = 0; depth < 256; ++depth) {
    if (at->pid == self_ || (at->pid == root_ && at->start == root_start_) || kept(*at)) return false;
    if (recorded(*at) || (root_alive && at->parent == root_)) return true;
    const int parent = find(at->parent);
    if (parent < 0) return false;
    at = &table_[parent];
  }
  return false;
}

void DescendantSweep::record() {
  scan();
  if (!root_alive()) return;
  int kept_count = 0;
  for (int i = 0; i < recorded_count_; ++i) {
    const int at = find(recorded_[i].pid);
    if (at >= 0 && table_[at].start == recorded_[i].start) recorded_[kept_count++] = recorded_[i];
  }
  recorded_count_ = kept_count;
  for (int i = 0; i < count_ && recorded_count_ < kMaxRecorded; ++i) {
    if (!table_[i].zombie && !recorded(table_[i]) && swept(table_[i], true)) {
      recorded_[recorded_count_++] = ProcessId{table_[i].pid, table_[i].start};
    }
  }
}

int DescendantSweep::end_all() {
  stopped_count_ = 0;
  // Each round stops what it finds; a process that forked before it was
  // stopped shows its child in the next round. Bounded: a tree that keeps
  // growing past this is killed as far as it was found.
  for (int round = 0; round < 64; ++round) {
    scan();
    const bool alive = root_alive();
    int found = 0;
    for (int i = 0; i < count_ && stopped_count_ < kMaxRecorded; ++i) {
      const ProcessEntry& e = table_[i];
      bool known = false;
      for (int s = 0; s < stopped_count_ && !known; ++s) {
        known = stopped_[s].pid == e.pid && stopped_[s].start == e.start;
      }
      if (known || e.zombie || !swept(e, alive)) continue;
      const ProcessId id{e.pid, e.start};
      if (signal_process(id, SIGSTOP)) {
        stopped_[stopped_count_++] = id;
        ++found;
      }
    }
    if (found == 0) break;
  }
  int ended = 0;
  for (int s = 0; s < stopped_count_; ++s) {
    if (signal_process(stopped_[s], SIGKILL)) ++ended;
  }
  return ended;
}

}  // namespace vexa::core
