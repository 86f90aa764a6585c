#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The stream of MQTT packets a broker sends a client, passed on packet by
// packet with one change: the application message of a PUBLISH larger than
// the payload limit is neither kept nor passed on. Such a PUBLISH goes on
// with the same topic, flags and packet id and an empty payload, so that the
// client still acknowledges it, and its size is noted by its place among the
// PUBLISH packets of the stream. Whatever the packet sizes, the filter holds
// at most one fixed and one variable header (under 64 KiB). Pure; one thread
// at a time.
namespace vexa::plugin::mqtt {

class FrameFilter {
 public:
  struct Options {
    std::size_t payload_limit = 1 << 20;
    bool v5 = false;  // PUBLISH packets carry properties
    // The longest packet of another type: a broker sends only short ones.
    std::size_t control_limit = 1 << 20;
  };
  // The `publish`-th PUBLISH of the stream (counted from 1, the shortened
  // ones included) had a payload of `bytes`.
  struct Dropped {
    std::uint64_t publish = 0;
    std::size_t bytes = 0;
  };
  enum class Fault : std::uint8_t {
    kNone,
    kControlTooLarge,  // a packet of another type over `control_limit`
    kMalformed,        // a remaining length of more than four bytes
    kBadTopic,         // a PUBLISH topic that is not UTF-8
  };

  explicit FrameFilter(Options options) : options_(options) {}

  // Reads `in` and appends what goes on to `out`. After a fault the rest of
  // the stream is not read (the connection is to be closed).
  void feed(std::string_view in, std::string& out);

  Fault fault() const { return fault_; }
  // The remaining length of the packet being read (or at fault).
  std::uint64_t packet_bytes() const { return length_; }
  // A packet has begun and not ended.
  bool in_packet() const { return state_ != State::kHeader || !header_.empty(); }
  // The number of packets whose first byte was read.
  std::uint64_t packets_begun() const { return begun_; }
  // The PUBLISH packets whose payload was left out, oldest first; the
  // reader takes them off.
  std::deque<Dropped>& dropped() { return dropped_; }

 private:
  enum class State : std::uint8_t { kHeader, kPublishHead, kForward, kDiscard };

  void header_done(std::string& out);
  void publish_head_done(std::string& out);
  // The bytes of the PUBLISH variable header still missing from `stage_`,
  // or 0 when it is whole.
  std::size_t publish_head_missing() const;

  // Constant after construction.
  Options options_;

  State state_ = State::kHeader;
  Fault fault_ = Fault::kNone;
  std::string header_;  // the fixed header read so far
  std::uint64_t length_ = 0;
  std::uint64_t left_ = 0;  // bytes of the packet still to forward or discard
  std::string stage_;       // the PUBLISH variable header read so far
  std::uint64_t publishes_ = 0;
  std::uint64_t begun_ = 0;
  std::deque<Dropped> dropped_;
};

// The MQTT "remaining length" encoding of `n` (below 2^28).
std::string mqtt_varint(std::uint64_t n);

}  // namespace vexa::plugin::mqtt
