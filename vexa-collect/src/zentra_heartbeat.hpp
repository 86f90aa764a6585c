#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/json_record.hpp"

// The heartbeat check of one gateway address for the data-source settings
// page: one heartbeat request, nothing else asked of the gateway.
namespace vexa::collect {

// What the check found; every failure is reported inside.
struct HeartbeatView {
  bool configured = false;  // the trimmed address is not empty
  bool online = false;
  std::string base_url;          // the client's address once built, else the trimmed text; user:password@ hidden
  std::string time;              // the gateway's clock text
  std::uint64_t latency_ms = 0;  // send to checked answer; 0 when nothing was sent
  std::string message;
};

// Written with the six members in declared order.
const core::json::RecordOf<HeartbeatView>& json_record(std::type_identity<HeartbeatView>);

// Sends the heartbeat to `address` (3 s request time-out, on `pool`) and
// reads its answer: "ZENTRA 心跳正常" with the gateway's `time` (or `Time`),
// else the class text of the failure. An empty address sends nothing. Never
// fails.
asio::awaitable<HeartbeatView> zentra_heartbeat_view(std::string address, core::BlockingPool pool);

}  // namespace vexa::collect
