#pragma once

// What a thread of the process is for. The I/O threads of the asynchronous
// runtime serve every connection and timer, so they must never block: file
// work, SQLite steps and blocking HTTP calls run on the blocking pool. Each
// runtime thread carries its role, and the calls that block check it.
namespace vexa::core {

enum class ThreadRole {
  kOther,     // a thread of its own (main, a test, a helper thread): may block
  kIo,        // an I/O thread of the asynchronous runtime: never blocks
  kBlocking,  // a thread of the blocking pool, while it runs a job
};

// The role of the calling thread; kOther unless the runtime set one.
ThreadRole thread_role() noexcept;

// Sets the calling thread's role for as long as the object lives and puts
// the previous one back after. The runtime marks its threads with it.
class ThreadRoleScope {
 public:
  explicit ThreadRoleScope(ThreadRole role) noexcept;
  ~ThreadRoleScope();
  ThreadRoleScope(const ThreadRoleScope&) = delete;
  ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;

 private:
  ThreadRole previous_;
};

// Called by every call that blocks (file reads and writes, the project
// store's file checks, SQLite steps, blocking HTTP calls): in a Debug build
// it aborts the process with a message when the calling thread is an I/O
// thread; in a release build it does nothing.
void assert_may_block() noexcept;

}  // namespace vexa::core
