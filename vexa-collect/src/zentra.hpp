#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-collect/src/live_sample.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-model/src/collect_error.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-core/src/json_value.hpp"

// The client side of the ZENTRA gateway's HTTP interface: one POST request
// routine with the process-wide trace number, the value read and the tolerant
// readers of gateway answers. Read-only: it sends only what its callers ask.
namespace vexa::collect::zentra {

// The client of one gateway address. Copies share the HTTP handle (and its
// connections) and the read credit; a copy may be used from any thread.
class ZentraClient {
 public:
  // `address` normalised by model::zentra::check_url (its kConfig error
  // returned unchanged); `timeout` raised to at least 500 ms and used as the
  // total time of every request; proxies off. Requests run on `pool`.
  static std::expected<ZentraClient, model::CollectError> create(std::string_view address,
                                                                 std::chrono::milliseconds timeout,
                                                                 core::BlockingPool pool);

  // Scheme, host, optional port and path; never a trailing "/". May hold
  // "user:password@": show it only through core::redact_url_credentials.
  const std::string& base_url() const { return base_url_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  http::HttpClient& http() const { return *http_; }
  // The number of coming value reads that go straight to the extended path.
  std::atomic<std::uint32_t>& ext_read_credit() const { return *credit_; }

 private:
  ZentraClient(std::string base_url, std::chrono::milliseconds timeout, std::shared_ptr<http::HttpClient> http);

  std::string base_url_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<std::atomic<std::uint32_t>> credit_;
};

// Takes the next trace number of the process (1 first); every gateway request
// and the heartbeat endpoint draw from it. Thread-safe.
std::uint64_t next_trace_number();

// POSTs `body` (compact JSON; no body and no Content-Type when absent) to
// base_url + `path` and returns the answer object: an empty or blank body is
// an empty object; a body that is not one JSON object is a kProtocol error;
// a failure to connect, a status outside 200..299 or a broken body a kComm
// error. `client` must outlive the call; `path` is a fixed text.
asio::awaitable<std::expected<core::json::Object, model::CollectError>> post_json(
    const ZentraClient& client, std::string path, std::optional<core::json::Value> body);

// One value read of `names` (sent as given) through `path`: samples for every
// entry of the answer's tag table, in name order, stamped with the local time
// where the gateway gives none.
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> parse_values(const ZentraClient& client,
                                                                                std::string path,
                                                                                std::vector<std::string> names);

// The conversions of value answers; none fails. `quality` is null when the
// item has no quality key.
model::Quality parse_quality(const core::json::Value* quality);
std::optional<model::PointValue> parse_point_value(const core::json::Value& value);
std::optional<std::string> parse_time_text(const core::json::Value& value);

// The first of `keys` whose value is a non-blank string (trimmed) or a number
// (its JSON text); empty when none is, or `value` is no object.
std::string first_text(const core::json::Value& value, std::span<const std::string_view> keys);
std::string first_text(const core::json::Object& object, std::span<const std::string_view> keys);

// The value of the first of `keys` present in `object`, whatever it is.
const core::json::Value* first_present(const core::json::Object& object, std::span<const std::string_view> keys);

}  // namespace vexa::collect::zentra
