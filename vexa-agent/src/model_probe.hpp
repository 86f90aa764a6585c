#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/model_exchange.hpp"
#include "vexa-core/src/json_record.hpp"

// The connection probe: does the connection answer, and does the model take
// requests that offer tools?
namespace vexa::agent::model {

// The outcome of a probe, written with its keys in this order.
struct ModelProbeResult {
  bool ok = false;
  bool accepts_tools = false;  // the stored `supports_tools` when the tool check did not finish
  std::string message;
  friend bool operator==(const ModelProbeResult&, const ModelProbeResult&) = default;
};

const core::json::RecordOf<ModelProbeResult>& json_record(std::type_identity<ModelProbeResult>);

inline constexpr std::chrono::milliseconds kProbeRetryPause{1200};
inline constexpr std::uint32_t kToolCheckMaxTokens = 16;

// Sleeps on the calling thread; a test passes its own.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// A plain call (800 tokens), then a call offering the no-op tool
// "kv_probe_noop" (16 tokens), repeated once after 1.2 s when it failed
// without status or with 500 and above. Never fails: every failure is an
// outcome. Blocks for up to three calls and the pause; run it on the
// blocking pool. `sleep` empty: the thread sleeps.
ModelProbeResult probe(const Model& model, const ExchangeOptions& options = {}, const Sleeper& sleep = {});

}  // namespace vexa::agent::model
