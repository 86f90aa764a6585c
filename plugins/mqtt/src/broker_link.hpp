#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "plugins/mqtt/src/frame_filter.hpp"

// A TCP connection to a broker that libmosquitto reaches through a unix
// socket of ours (in a folder only this user can open), so that every byte
// the broker sends passes a FrameFilter before libmosquitto reads it: a
// message over the payload limit never enters memory, whatever its size.
// libmosquitto 2.0 reads every packet whole and has no limit of its own for
// packets it receives. Both directions go through buffers of 64 KiB; a full
// one stops reading from its sender. One thread at a time.
namespace vexa::plugin::mqtt {

struct LinkError {
  bool no_host = false;  // the name did not resolve
  bool timed_out = false;
  int error = 0;  // errno of the failed connect
};

class BrokerLink {
 public:
  // Connects to `host`:`port` within `timeout`, giving up early when `stop`
  // is set.
  static std::expected<std::unique_ptr<BrokerLink>, LinkError> open(const std::string& host, int port,
                                                                    std::chrono::milliseconds timeout,
                                                                    const std::atomic<bool>& stop,
                                                                    FrameFilter::Options filter);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // The unix socket for mosquitto_connect (with port 0).
  const std::string& socket_path() const { return path_; }
  // Takes the connection that mosquitto_connect made, and removes the
  // socket; false when none of this process came.
  bool accept_client();

  // The two entries to poll beside libmosquitto's own socket.
  void poll_entries(pollfd& client, pollfd& broker) const;
  // Moves what the poll found ready. False when the link is over: the
  // client closed its end, or the filter found a fault (fault() says which).
  bool pump(const pollfd& client, const pollfd& broker);

  FrameFilter& filter() { return filter_; }
  // The time the packet being received began; only while
  // filter().in_packet().
  std::chrono::steady_clock::time_point packet_start() const { return packet_start_; }

 private:
  BrokerLink(int broker, FrameFilter::Options filter);
  bool read_broker();

  int broker_ = -1;
  int listener_ = -1;
  int client_ = -1;
  std::string dir_;
  std::string path_;
  FrameFilter filter_;
  std::string up_;    // from libmosquitto, for the broker
  std::string down_;  // filtered, for libmosquitto
  bool broker_closed_ = false;
  bool client_shut_ = false;
  std::chrono::steady_clock::time_point packet_start_;
};

}  // namespace vexa::plugin::mqtt
