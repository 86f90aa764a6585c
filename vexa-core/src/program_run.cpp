#include "vexa-core/src/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/started_programs.hpp"

extern char** environ;

namespace vexa::core {

struct ChildAccess {
  static ChildProcess adopt(int pid, bool ends_group) { return ChildProcess(pid, ends_group); }
};

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// `fd` moved to a number of 3 or more (close-on-exec), so that placing the
// child's streams on 0, 1 and 2 never overwrites another of its ends: a
// server started with a closed standard stream gets such low numbers back.
Fd lifted(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd low(fd);
  return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

// The ends of one standard stream: the child's, and this side's (none for
// a stream on /dev/null).
struct StreamEnds {
  Fd child;
  Fd ours;
};

Result<StreamEnds> stream_ends(StreamMode mode, bool child_reads) {
  StreamEnds ends;
  if (mode == StreamMode::kNull) {
    ends.child = lifted(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
    Fd read_end = lifted(fds[0]);
    Fd write_end = lifted(fds[1]);
    ends.child = child_reads ? std::move(read_end) : std::move(write_end);
    ends.ours = child_reads ? std::move(write_end) : std::move(read_end);
    if (!ends.ours.ok()) return fail(Error::from_errno(errno));
  }
  if (!ends.child.ok()) return fail(Error::from_errno(errno));
  return ends;
}

// The first "PATH=" entry of an explicit environment, else this process's PATH.
std::optional<std::string> search_path_for(const StartOptions& options) {
  if (options.environment) {
    for (const std::string& entry : *options.environment) {
      if (entry.starts_with("PATH=")) return entry.substr(5);
    }
    return std::nullopt;
  }
  if (const char* path = std::getenv("PATH")) return std::string(path);
  return std::nullopt;
}

// Pointers into `words`, ended by a null pointer, for execve.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs between fork and exec, prepared before the
// fork: the child may only make async-signal-safe calls.
struct ChildPlan {
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* cwd = nullptr;  // none: stay
  std::array<int, 3> streams{};
  int report = -1;  // close-on-exec; written only when the exec fails
  int max_fd = 0;   // descriptors below this are made close-on-exec where close_range is missing
  pid_t parent = -1;
  sigset_t no_signals{};
};

[[noreturn]] void report_failure(int report) {
  const int err = errno;
  ssize_t n;
  do {
    n = ::write(report, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  ::setpgid(0, 0);
  // The kernel kills the child when the thread that forked it ends. A
  // parent already gone before this took effect is seen in getppid().
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_failure(plan.report);
  if (::getppid() != plan.parent) ::_exit(127);
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  // The server ignores SIGPIPE; an ignored signal would stay ignored in
  // the new program.
  ::signal(SIGPIPE, SIG_DFL);
  for (int i = 0; i < 3; ++i) {
    if (::dup2(plan.streams[i], i) < 0) report_failure(plan.report);
  }
  // Sockets and files the server opened without close-on-exec stay out of
  // the child (a listening socket held by a plug-in would block a restart).
  // Older kernels lack the call; each descriptor is then marked by itself.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) report_failure(plan.report);
  ::execve(plan.path, plan.argv, plan.envp);
  report_failure(plan.report);
}

// A started child with this side's stream ends.
struct Launched {
  pid_t pid = -1;
  std::array<Fd, 3> ours;
};

ExitStatus decode_info(const siginfo_t& info) {
  ExitStatus out;
  if (info.si_code == CLD_EXITED) {
    out.exit_code = info.si_status;
  } else {
    out.signal = info.si_status;
  }
  return out;
}

// Kills what is left of the group of `pid`, a leader that has ended but is
// not reaped yet: its zombie keeps the number, so the signal cannot reach a
// group that took the number over.
void end_group_of_ended(pid_t pid) {
  ::kill(-pid, SIGKILL);
  note_group_ended(pid);
}

// Waits for the end of `pid`, ends the rest of its group when it owns it,
// and reaps it.
void finish_blocking(pid_t pid, bool ends_group) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  if (ends_group) end_group_of_ended(pid);
  reap_owned_child(pid);
}

Result<Launched> launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const StartOptions& options) {
  std::string path = program.string();
  if (path.find('/') == std::string::npos) {
    const std::optional<std::string> search = search_path_for(options);
    std::optional<std::filesystem::path> found = search ? find_on_search_path(path, *search) : std::nullopt;
    if (!found) return fail(Error::from_errno(ENOENT));
    path = found->string();
  } else if (options.working_dir && program.is_relative()) {
    // The child execs after changing folders; the path is meant from here.
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(program, ec); !ec) path = absolute.string();
  }
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> env_words;
  std::vector<char*> envp;
  if (options.environment) {
    env_words = *options.environment;
    envp = pointers(env_words);
  }
  const std::string cwd = options.working_dir ? options.working_dir->string() : std::string();

  std::array<StreamEnds, 3> ends;
  const std::array<StreamMode, 3> modes{options.input, options.output, options.errors};
  for (int i = 0; i < 3; ++i) {
    auto made = stream_ends(modes[i], i == 0);
    if (!made) return fail(made.error());
    ends[i] = std::move(*made);
  }
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  Fd report_read = lifted(report_fds[0]);
  Fd report_write = lifted(report_fds[1]);
  if (!report_read.ok() || !report_write.ok()) return fail(Error::from_errno(errno));

  ChildPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = options.environment ? envp.data() : environ;
  plan.cwd = options.working_dir ? cwd.c_str() : nullptr;
  for (int i = 0; i < 3; ++i) plan.streams[i] = ends[i].child.get();
  plan.report = report_write.get();
  plan.max_fd = descriptor_ceiling();
  plan.parent = ::getpid();
  sigemptyset(&plan.no_signals);

  pid_t pid;
  {
    OwnedStart start;
    pid = ::fork();
    if (pid < 0) return fail(Error::from_errno(errno));
    if (pid == 0) run_child(plan);
    start.owned(pid);
  }

  report_write.reset();
  for (auto& e : ends) e.child.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    wait_owned_child(pid);  // it ends at once after reporting
    return fail(Error::from_errno(child_errno));
  }
  if (options.keep_group_after_exit) {
    note_lives_on(pid);
  } else {
    note_group_started(pid);
  }
  Launched out;
  out.pid = pid;
  for (int i = 0; i < 3; ++i) out.ours[i] = std::move(ends[i].ours);
  return out;
}

int poll_timeout(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Reads both pipes until each reaches its end, so that neither stream can
// fill up and block the child; keeps `kept` bytes of each. False when the
// deadline passed first.
bool drain(const Fd& out_fd, const Fd& err_fd, std::size_t kept, std::optional<Clock::time_point> until,
           ProgramOutput& result) {
  std::array<pollfd, 2> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    if (until && Clock::now() >= *until) return false;
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(until));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& to = *into[i];
        if (to.size() < kept) to.append(buffer, std::min(static_cast<std::size_t>(n), kept - to.size()));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

// The child's end, waited for without limit; none when the system cannot tell.
std::optional<ExitStatus> wait_to_end(ChildProcess& child) {
  for (;;) {
    auto got = child.wait_for(std::chrono::hours(1));
    if (!got) return std::nullopt;
    if (*got) return *got;
  }
}

}  // namespace

std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path) {
  for (;;) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path p = std::filesystem::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_on_search_path(name, path);
}

std::string ExitStatus::text() const {
  return exit_code ? fmt::format("exit code: {}", *exit_code) : fmt::format("signal: {}", signal);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ends_group_(other.ends_group_), status_(std::move(other.status_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    ends_group_ = other.ends_group_;
    status_ = std::move(other.status_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ < 0 || status_) return;
  kill();
  if (auto done = try_wait(); !done || *done) return;
  // Dying takes the kernel a moment; the handle's owner may be an I/O
  // thread, so the wait for it happens elsewhere.
  const pid_t pid = pid_;
  const bool ends_group = ends_group_;
  try {
    std::thread([pid, ends_group] { finish_blocking(pid, ends_group); }).detach();
  } catch (const std::system_error&) {
    finish_blocking(pid, ends_group);
  }
}

core::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_ || pid_ < 0) return status_;
  // Looked at without reaping first: until the reap, the leader's number
  // (and its group's) stays taken, so what the leader left in its group
  // (a server it put in the background) can still be killed safely.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(Error::from_errno(errno));
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  if (ends_group_) end_group_of_ended(pid_);
  reap_owned_child(pid_);
  status_ = decode_info(info);
  return status_;
}

core::Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  // A pidfd turns readable when the child ends; without one (old kernels)
  // the wait polls.
  Fd ended;
  for (;;) {
    auto done = try_wait();
    if (!done || *done) return done;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return done;
    // (Debian 12's <sys/pidfd.h> lacks C linkage; the call goes direct.)
    if (!ended.ok()) ended = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (ended.ok()) {
      pollfd p{ended.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 2)));
    }
  }
}

void ChildProcess::kill() {
  if (pid_ < 0 || status_) return;
  // Until it is reaped, the pid (and the group named after it) cannot be
  // given to another process. A child that left its group still gets the
  // second signal.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgramOptions& options) {
  StartOptions start;
  start.input = StreamMode::kNull;
  auto launched = launch(program, args, start);
  if (!launched) return fail(launched.error());
  ChildProcess child = ChildAccess::adopt(launched->pid, true);
  std::optional<Clock::time_point> until;
  if (options.deadline) until = Clock::now() + *options.deadline;

  ProgramOutput result;
  auto record = [&result](const std::optional<ExitStatus>& end) {
    if (end) {
      result.exit_code = end->exit_code;
      result.signal = end->signal;
    }
  };
  if (drain(launched->ours[1], launched->ours[2], options.output_kept, until, result)) {
    if (!until) {
      record(wait_to_end(child));
      return result;
    }
    auto end = child.wait_for(std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()));
    if (!end) return result;  // reaped elsewhere: nothing to tell
    if (*end) {
      record(*end);
      return result;
    }
  }
  // The deadline passed: the whole group goes, then the child is reaped.
  result.timed_out = true;
  child.kill();
  wait_to_end(child);
  result.exit_code.reset();
  result.signal = SIGKILL;
  return result;
}

core::Result<StartedProgram> start_program(asio::any_io_executor io, const std::filesystem::path& program,
                                           const std::vector<std::string>& args, const StartOptions& options) {
  auto launched = launch(program, args, options);
  if (!launched) return fail(launched.error());
  StartedProgram out{ChildAccess::adopt(launched->pid, !options.keep_group_after_exit), std::nullopt, std::nullopt,
                     std::nullopt};
  if (launched->ours[0].ok()) out.input.emplace(io, launched->ours[0].release());
  if (launched->ours[1].ok()) out.output.emplace(io, launched->ours[1].release());
  if (launched->ours[2].ok()) out.errors.emplace(io, launched->ours[2].release());
  return out;
}

}  // namespace vexa::core
