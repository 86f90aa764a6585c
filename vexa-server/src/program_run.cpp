/*
 * Starts a child with posix_spawn, collects its two output streams through pipes and then reaps
 * it. The order matters: the parent closes its write ends after the spawn, drains both pipes to
 * their end, and only then waits for the exit status.
 */
#include "vexa-server/src/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace vexa::server {

namespace {

// A pipe whose ends close themselves.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the original pipe ends out of the started program; the copies made by
    // dup2 onto 1 and 2 do not inherit the flag and stay open there.
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  bool ok() const { return fd[0] >= 0; }
  void close_write() {
    ::close(fd[1]);
    // Marks the end as closed, so that the destructor does not close a number that may since
    // belong to another file.
    fd[1] = -1;
  }
};

// Reads both pipes until each reaches its end, so that neither stream can
// fill up and block the child.
void drain(Pipe& out_pipe, Pipe& err_pipe, ProgramOutput& result) {
  std::array<pollfd, 2> fds{{{out_pipe.fd[0], POLLIN, 0}, {err_pipe.fd[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // poll skips negative descriptors and gives them no events, which is how a finished stream
      // drops out. Any event leads to a read, including a bare hang-up, so the end of the stream
      // is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // An error other than EINTR counts as the end of that stream; what was read before it is
        // kept.
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 yields 137. The -1 results mean that no exit status could be
  // obtained.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Pipe out_pipe, err_pipe;
  if (!out_pipe.ok() || !err_pipe.ok()) return core::fail(core::Error::from_errno(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fd[1], 2);

  // argv needs writable char pointers, so the path and arguments are copied into strings that
  // outlive the spawn call.
  std::string path = program.string();
  std::vector<std::string> words = args;
  std::vector<char*> argv{path.data()};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is used and not errno.
  if (rc != 0) return core::fail(core::Error::from_errno(rc));
  // While the parent held a write end, the reads would never see the end of the stream and drain
  // would not return.
  out_pipe.close_write();
  err_pipe.close_write();

  ProgramOutput result;
  drain(out_pipe, err_pipe, result);
  result.exit_code = wait_exit(pid);
  return result;
}

}  // namespace vexa::server
