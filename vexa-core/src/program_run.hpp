#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"

// Child programs: started from an argument vector without a shell, each in a
// process group of its own and killed by the system when the thread that
// started it ends (so a child never outlives the server). Whatever a
// program leaves in its group is killed when its end is seen, before it is
// reaped, and, when the server runs the guard of started_programs.hpp, when
// the server ends, however it ends. Two forms share
// the one start: run_program() runs a program to its end with standard
// input closed and both output streams captured; start_program() hands back
// a handle and the pipes of a program that keeps running.
//
// A program name without "/" is looked up on the PATH of the environment
// the child gets (find_on_search_path()); a name with "/" is used as it is.
// Call the starts from a thread that lives as long as the child should: a
// thread of the server's blocking pool, never a short-lived thread.
namespace vexa::core {

// How much of each output stream is kept; the rest is read and dropped.
inline constexpr std::size_t kProgramOutputKept = 64 * 1024;

struct ProgramOptions {
  // How long the program may run, from its start; none waits without limit.
  // At the deadline the program's whole process group is killed.
  std::optional<std::chrono::milliseconds> deadline;
  std::size_t output_kept = kProgramOutputKept;
};

// What a child program left behind.
struct ProgramOutput {
  std::optional<int> exit_code;  // none when a signal ended it (or it was killed)
  int signal = 0;                // the signal that ended it, else 0
  bool timed_out = false;        // the deadline passed; the group was killed
  std::string out;               // the first output_kept bytes of standard output
  std::string err;               // the first output_kept bytes of standard error

  // The shell's form of the outcome: the exit code, or 128 + the signal.
  int status() const { return exit_code ? *exit_code : 128 + signal; }
};

// The program `name` on a search path of ":"-separated folders, in their
// order: the first folder holding a regular file of that name (links
// followed) that this process may execute. Empty entries are passed over,
// so the current folder is never searched by accident; folders that do not
// exist or cannot be examined count as not holding it. `name` is taken as
// given (callers pass bare names). Blocks on the file system.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

// The same over this process's PATH, read now; none when PATH is unset.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs `program` with `args` (the program path is not repeated in them)
// directly, in a process group of its own, and waits until it has ended and
// both streams are read to their ends, or until the deadline. Error: the
// program could not be started (the system error). Blocks the calling thread.
core::Result<ProgramOutput> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const ProgramOptions& options = {});

// How a child ended.
struct ExitStatus {
  std::optional<int> exit_code;  // none when a signal ended it
  int signal = 0;                // the signal that ended it, else 0

  // "exit code: N" for a normal end, "signal: N" for a signal.
  std::string text() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child process. Releasing the handle kills the child's process
// group with SIGKILL and reaps the child, so no zombie is left (a child that
// takes longer than that to die is reaped by a helper thread). Once the
// child has ended, the rest of its group is killed before the child is
// reaped (unless it was started with keep_group_after_exit). Not shared
// between threads: one thread at a time uses a handle.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The process id; it also names the child's process group.
  int pid() const { return pid_; }

  // The exit status once the child has ended (what is left of its group is
  // killed and it is reaped then; later calls repeat it), none while it
  // runs. Error: the system could not tell. Never blocks.
  core::Result<std::optional<ExitStatus>> try_wait();

  // Waits at most `limit` for the end; none when the child still runs then.
  // Blocks the calling thread (call it from the blocking pool).
  core::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

  // Sends SIGKILL to the child and its process group; the status is then
  // "signal: 9" (read it with try_wait or wait_for). Nothing once the child
  // has been reaped. Never blocks.
  void kill();

 private:
  friend struct ChildAccess;
  ChildProcess(int pid, bool ends_group) : pid_(pid), ends_group_(ends_group) {}
  void release();

  int pid_ = -1;
  bool ends_group_ = true;            // the group goes when the child's end is seen
  std::optional<ExitStatus> status_;  // set once reaped
};

// How one standard stream of a started program is connected.
enum class StreamMode { kNull, kPipe };

struct StartOptions {
  // The child's working folder; none keeps this process's.
  std::optional<std::filesystem::path> working_dir;
  // The child's whole environment as "NAME=value" entries, in the order
  // given; none passes this process's environment.
  std::optional<std::vector<std::string>> environment;
  StreamMode input = StreamMode::kPipe;
  StreamMode output = StreamMode::kPipe;
  StreamMode errors = StreamMode::kPipe;
  // Whether processes the program leaves in its group live on after it has
  // ended by itself, and after the server (a clipboard tool that forks to
  // keep serving the selection). Otherwise they are killed once its end is
  // seen. Releasing the handle while it runs kills the group either way.
  bool keep_group_after_exit = false;
};

// A running program and this side's ends of its pipes (a stream started
// with StreamMode::kNull has none). The pipes are bound to the executor
// given to start_program(); the handle and the pipes may be moved apart
// (a pump task can own one pipe while the handle stays with its owner).
struct StartedProgram {
  ChildProcess process;
  std::optional<asio::writable_pipe> input;
  std::optional<asio::readable_pipe> output;
  std::optional<asio::readable_pipe> errors;
};

// Starts `program` with `args` (the program is not repeated in them) and
// returns without waiting. The child gets default SIGPIPE handling, an empty
// signal mask, and none of this process's files besides its three streams.
// Error: the program could not be started (not found, not executable, the
// working folder missing: the system's error); then no child is left.
// Blocks the calling thread for the fork and the exec, not for the child.
core::Result<StartedProgram> start_program(asio::any_io_executor io, const std::filesystem::path& program,
                                           const std::vector<std::string>& args, const StartOptions& options = {});

}  // namespace vexa::core
