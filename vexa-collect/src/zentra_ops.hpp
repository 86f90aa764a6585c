#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/zentra.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-model/src/collect_error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_writer.hpp"

// What the system asks of a ZENTRA gateway: heartbeat and version, the
// variable lists, value reads with their read-path choice, the fetch of the
// collection loop and the overview of one address. Only the six read paths
// below are ever requested. The client must outlive each operation.
namespace vexa::collect {

namespace zentra_paths {
inline constexpr std::string_view kHeartbeat = "/v1/zentra/base/heartbeat";
inline constexpr std::string_view kInfo = "/v1/zentra/base/info";
inline constexpr std::string_view kDeviceConfig = "/v1/zentra/base/config/read";
inline constexpr std::string_view kInnerConfig = "/v1/zentra/base/innervariable/config/read";
inline constexpr std::string_view kRead = "/v1/cms/io/read";
inline constexpr std::string_view kReadExt = "/v1/cms/io/readext2";
}  // namespace zentra_paths

// One variable that a source offers.
struct ExternalTagInfo {
  std::string tag;
  std::string device;
  std::string protocol;
  std::string address;
  std::string desc;
  std::string data_type;
  std::string unit;
  std::string source;  // "device" or "inner" for gateway variables

  friend bool operator==(const ExternalTagInfo&, const ExternalTagInfo&) = default;
};

// Read from an object with all eight members as strings, each once, or from
// a list of eight strings in this order.
const core::json::RecordOf<ExternalTagInfo>& json_record(std::type_identity<ExternalTagInfo>);

struct GatewayHeartbeat {
  std::string endpoint;  // the client's base_url
  std::string version;   // empty when the version request failed or named none
  std::string time;
};

// The check of one gateway address; every failure is reported inside.
struct GatewayOverview {
  bool configured = false;
  bool online = false;
  std::string base_url;  // user:password@ hidden
  std::string version;
  std::string time;
  std::string message;
  std::uint64_t tag_count = 0;        // variables listed, before the limit
  std::vector<ExternalTagInfo> tags;  // the first 120
};

using zentra::ZentraClient;

inline constexpr std::uint32_t kExtReadCredit = 60;
inline constexpr std::size_t kOverviewTagLimit = 120;

namespace zentra {

// The heartbeat request alone; the gateway's clock text of its answer
// (`time` or `Time`, empty when it names none).
asio::awaitable<std::expected<std::string, model::CollectError>> heartbeat_time(const ZentraClient& client);

// Heartbeat, then version; a failed version request leaves `version` empty.
asio::awaitable<std::expected<GatewayHeartbeat, model::CollectError>> heartbeat(const ZentraClient& client);

// Device variables, then inner variables, first entry of a name winning;
// failed requests and ill-shaped answers contribute nothing.
asio::awaitable<std::vector<ExternalTagInfo>> read_variables(const ZentraClient& client);

// Values of `names` (trimmed, blanks dropped): the plain path with one
// extended re-read of names that came back without value, or only the
// extended path while the client's read credit lasts. Every asked name has a
// sample in the result.
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> read_values(const ZentraClient& client,
                                                                               std::vector<std::string> names);

}  // namespace zentra

// The gateway call of the collection loop: a heartbeat when `names` is
// empty (answering an empty map), else zentra::read_values.
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> zentra_fetch(const ZentraClient& client,
                                                                                std::vector<std::string> names);

// The overview of `address` with a client of its own (3 s per request).
asio::awaitable<GatewayOverview> zentra_overview(std::string address, core::BlockingPool pool);

// Writes the member `tags` (objects with the eight members in order) into
// the object `sink` is writing.
void write_external_tags(core::json::Sink& sink, const std::vector<ExternalTagInfo>& tags);

}  // namespace vexa::collect
