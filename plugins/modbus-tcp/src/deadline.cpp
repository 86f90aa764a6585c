#include "plugins/modbus-tcp/src/deadline.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace vexa::plugin::modbus {

Watchdog::Watchdog() : thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Watchdog& Watchdog::shared() {
  static Watchdog watchdog;
  return watchdog;
}

std::uint64_t Watchdog::arm(int fd, Clock::time_point deadline) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = next_++;
    armed_.emplace(ticket, Watch{fd, deadline});
  }
  wake_.notify_all();
  return ticket;
}

bool Watchdog::disarm(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  armed_.erase(ticket);
  return fired_.erase(ticket) != 0;
}

void Watchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = armed_.begin(); it != armed_.end();) {
      if (it->second.deadline <= now) {
        // Under the lock: disarm() waits for it, so the socket is still open.
        ::shutdown(it->second.fd, SHUT_RDWR);
        fired_.insert(it->first);
        it = armed_.erase(it);
        continue;
      }
      next = std::min(next, it->second.deadline);
      ++it;
    }
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace vexa::plugin::modbus
