#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "vexa-plugins/src/session.hpp"

// The pipes of a plug-in session, shared by the session and by the requests
// in flight on it (calls_in_flight.hpp). Inside vexa-plugins only.
namespace vexa::plugins::host {

struct PluginSession::Channel {
  using Clock = std::chrono::steady_clock;

  Channel(asio::writable_pipe in, asio::readable_pipe out)
      : input(std::move(in)), output(std::move(out)), timer(output.get_executor()) {}

  asio::writable_pipe input;
  asio::readable_pipe output;
  // guarded by mutex: the timer and the limit's state, which the timer's
  // wait reads and writes on whichever I/O thread it completes; the pipes'
  // cancellation and closing, and the start of a read, so that a limit
  // passing (or the session closing) just before a read starts still ends
  // that read.
  std::mutex mutex;
  asio::steady_timer timer;
  Clock::time_point until = Clock::time_point::max();  // max: no request is limited
  bool passed = false;
  bool waiting = false;
  // A moved timer completes its old wait with operation_aborted; only the
  // wait of the current generation acts.
  std::uint64_t generation = 0;
};

}  // namespace vexa::plugins::host
