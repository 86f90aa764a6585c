#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

// The deadline of one connection's current operation (network sources only).
// Arming only stores a time point, so a request costs no timer operation;
// one timer waits for the deadline and, when it passes without a new arm,
// runs the expiry action (which cancels the socket's operations). Strand only.
class Watchdog {
 public:
  explicit Watchdog(const Strand& strand);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The action runs on the strand at most once per expiry; it must not
  // outlive what it touches, so owners pass one that holds a weak pointer.
  void on_expiry(std::function<void()> action);
  // The deadline is now + `limit`; clears a past expiry.
  void arm(std::chrono::steady_clock::duration limit);
  void disarm();
  // True once the deadline passed while armed (until the next arm).
  bool expired() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vexa::server::net
