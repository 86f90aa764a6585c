#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/driver_host.hpp"
#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-model/src/channel.hpp"

// The probe of one configured channel: whether it reaches its source now and
// what the source offers. Changes nothing; towards a device it only calls
// the driver's probe and browse tools or the gateway's read paths.
namespace vexa::collect {

struct ProbeResult {
  std::string channel_id;
  bool online = false;
  std::uint64_t latency_ms = 0;
  std::string endpoint;
  std::string version;
  std::string time;
  std::string message;
  std::uint64_t tag_count = 0;
  std::vector<ExternalTagInfo> tags;
  // The driver's text for the next page of its browse, when it has more
  // than `tags` (a driver may answer a large folder a page at a time).
  std::optional<std::string> continuation;
};

// The compact JSON answer: the nine members in declared order, then
// `continuation` when there is one.
std::string write_probe_result(const ProbeResult& result);

// The optional body of the data-source probe and heartbeat requests: a
// gateway address to use instead of the configured one. Read from an object
// (`zentra_url` a string, null or missing; other members ignored; a repeat
// refused) or a list of one string or null.
struct ProbeReq {
  std::optional<std::string> zentra_url;
};
const core::json::RecordOf<ProbeReq>& json_record(std::type_identity<ProbeReq>);

// What a probe uses; all referenced objects outlive the probe.
struct ProbeContext {
  model::CollectConfig config;  // the configuration in force
  PluginHost& host;
  core::BlockingPool pool;     // the gateway's calls and the host's driver lookups
  std::string server_version;  // reported by simulation channels
};

// The ProbeResult of the channel `id` (exact match); the errors
// "找不到通道「id」" (kNotFound) for an unknown id and "通道缺少 plugin_id"
// (kInvalid) for a driver channel without plug-in. Unreachable sources are
// findings of the result. A `continuation` of an earlier result is handed
// to the driver's browse (as its argument "continuation"), which then
// answers the page after that one.
asio::awaitable<core::Result<ProbeResult>> probe_channel(ProbeContext ctx, std::string id,
                                                         std::optional<std::string> continuation = std::nullopt);

}  // namespace vexa::collect
