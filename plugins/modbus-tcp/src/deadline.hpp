#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// Deadlines of whole requests on sockets that a blocking library reads. A
// library that waits for each byte afresh never ends a request whose answer
// drips in slowly; the watchdog shuts the socket down when the request's
// deadline passes, so the blocked call returns at once with an error.
// Thread-safe.
namespace vexa::plugin::modbus {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Shuts `fd` down (both directions) once `deadline` passes, unless
  // disarmed before. The caller keeps `fd` open until it has disarmed.
  std::uint64_t arm(int fd, Clock::time_point deadline);
  // Ends the watch of `ticket`: true when its deadline passed and the socket
  // was shut down. After it returns the watchdog no longer touches the socket.
  bool disarm(std::uint64_t ticket);

  // The watchdog the program's links share.
  static Watchdog& shared();

 private:
  struct Watch {
    int fd;
    Clock::time_point deadline;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  // guarded by mutex_
  std::map<std::uint64_t, Watch> armed_;
  std::set<std::uint64_t> fired_;
  std::uint64_t next_ = 1;
  bool stopping_ = false;
  // constant after construction
  std::thread thread_;
};

}  // namespace vexa::plugin::modbus
