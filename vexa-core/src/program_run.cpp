#include "vexa-core/src/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace vexa::core {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends close themselves.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fd[0] >= 0; }
  void close_write() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

int poll_timeout(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Reads both pipes until each reaches its end, so that neither stream can
// fill up and block the child; keeps `kept` bytes of each. False when the
// deadline passed first.
bool drain(Pipe& out_pipe, Pipe& err_pipe, std::size_t kept, std::optional<Clock::time_point> until,
           ProgramOutput& result) {
  std::array<pollfd, 2> fds{{{out_pipe.fd[0], POLLIN, 0}, {err_pipe.fd[0], POLLIN, 0}}};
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

void record_status(int status, ProgramOutput& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Waits for the child's end until the deadline; false when it passed.
bool reap(pid_t pid, std::optional<Clock::time_point> until, ProgramOutput& result) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, until ? WNOHANG : 0);
    if (got == pid) {
      record_status(status, result);
      return true;
    }
    if (got < 0 && errno != EINTR) return true;  // already reaped elsewhere: nothing to tell
    if (got == 0) {
      if (Clock::now() >= *until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgramOptions& options) {
  Pipe out_pipe, err_pipe;
  if (!out_pipe.ok() || !err_pipe.ok()) return core::fail(core::Error::from_errno(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fd[1], 2);
  // A group of its own, so that helpers it forks can be killed with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::string path = program.string();
  std::vector<std::string> words = args;
  std::vector<char*> argv{path.data()};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::fail(core::Error::from_errno(rc));
  std::optional<Clock::time_point> until;
  if (options.deadline) until = Clock::now() + *options.deadline;
  out_pipe.close_write();
  err_pipe.close_write();

  ProgramOutput result;
  if (drain(out_pipe, err_pipe, options.output_kept, until, result) && reap(pid, until, result)) return result;
  // The deadline passed: the whole group goes, then the child is reaped.
  result.timed_out = true;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code.reset();
  result.signal = SIGKILL;
  return result;
}

}  // namespace vexa::core
