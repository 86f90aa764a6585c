#include "vexa-server/src/launch/detached_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "vexa-core/src/started_programs.hpp"

extern char** environ;

namespace vexa::server::launch {

namespace {

// The spawn settings of a child that lives on by itself: default signal
// handling and mask, its own session (a Ctrl-C in the server's console does
// not reach it), no inherited streams, and none of the server's other
// descriptors (a listening socket it kept would hold the server's port after
// the server ended).
class DetachedSpawn {
 public:
  DetachedSpawn() {
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~DetachedSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  DetachedSpawn(const DetachedSpawn&) = delete;
  DetachedSpawn& operator=(const DetachedSpawn&) = delete;

  // The child's pid, or the error number of the failed start.
  int spawn(const char* program, std::vector<char*>& argv, pid_t& pid) {
    return ::posix_spawnp(&pid, program, &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

core::Result<std::shared_future<int>> start_detached_watched(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  DetachedSpawn spawn;
  pid_t pid = -1;
  {
    core::OwnedStart start;
    if (const int rc = spawn.spawn(words.front().c_str(), argv, pid); rc != 0) {
      return core::fail(core::Error::from_errno(rc));
    }
    start.owned(pid);
  }
  core::note_lives_on(pid);
  std::promise<int> ended;
  std::shared_future<int> exit_code = ended.get_future().share();
  std::thread([pid, ended = std::move(ended)]() mutable {
    const int status = core::wait_owned_child(pid);
    ended.set_value(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }).detach();
  return exit_code;
}

core::Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto started = start_detached_watched(program, args);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace vexa::server::launch
