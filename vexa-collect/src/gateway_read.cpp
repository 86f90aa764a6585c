/*
 * Reads names from the ZENTRA gateway through one cached client and holds requests back for a
 * while after a failure. A read passes through client_for, then the fetch, then record_outcome.
 * The first and last each enter the shared gateway state under its lock, while the fetch runs
 * between them outside it. The state belongs to one address, so a read for another address
 * replaces client, failure count and back-off together.
 */
#include <expected>
#include <limits>

#include <fmt/format.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::collect::runtime {

namespace {

constexpr std::chrono::milliseconds kGatewayTimeout = std::chrono::seconds(2) + std::chrono::milliseconds(500);

// The client to read with, or the answer without a request: the error of a
// client that cannot be built, or the last error while the back-off lasts.
std::expected<zentra::ZentraClient, model::CollectError> client_for(Runtime& rt, const std::string& address) {
  const SteadyTime now = rt.clock.steady();
  using Answer = std::expected<zentra::ZentraClient, model::CollectError>;
  return rt.gateway.update([&](std::optional<GatewayState>& gateway) -> Answer {
    if (!gateway || gateway->address != address) {
      // The old state is replaced only once the new client exists. An address that yields no
      // client leaves the state as it was, and the next call tries to build again.
      auto client = zentra::ZentraClient::create(address, kGatewayTimeout, rt.blocking);
      if (!client) return std::unexpected(std::move(client.error()));
      gateway.emplace(GatewayState{std::nullopt, address, std::move(*client), std::nullopt, 0});
    } else if (gateway->last_outcome && gateway->retry_at && now < *gateway->retry_at) {
      return std::unexpected(with_retry_note(*gateway->last_outcome, *gateway->retry_at - now));
    }
    // Hands out a copy, so the caller can use the client after the lock is released, even if
    // another read replaces the state meanwhile.
    return gateway->client;
  });
}

// Records the outcome when the state still belongs to `address`; returns the
// result, a failure with the retry note.
GatewayRead record_outcome(Runtime& rt, const std::string& address, GatewayRead result) {
  const SteadyTime now = rt.clock.steady();
  return rt.gateway.update([&](std::optional<GatewayState>& gateway) -> GatewayRead {
    // Another read may have switched the address during the fetch. This outcome then says nothing
    // about the new client and must not touch its failure count.
    if (!gateway || gateway->address != address) return std::move(result);
    GatewayState& state = *gateway;
    if (result) {
      if (state.failures != 0) {
        core::log::info(kRuntimeLog, "ZENTRA 已恢复连接：{}", core::redact_url_credentials(address));
      }
      state.failures = 0;
      state.retry_at.reset();
      state.last_outcome.reset();
      return result;
    }
    // Stops at the maximum: wrapping to 0 would make a failing gateway look recovered.
    if (state.failures != std::numeric_limits<std::uint32_t>::max()) ++state.failures;
    const std::uint64_t seconds = backoff_seconds(state.failures);
    // Only the first failure of a run is logged. Three failures and then a success give one
    // warning and one recovery message.
    if (state.failures == 1) {
      core::log::warn(kRuntimeLog, "ZENTRA 读取失败（{}）：{}", core::redact_url_credentials(address),
                      result.error().fmt());
    }
    state.retry_at = now + std::chrono::seconds(seconds);
    state.last_outcome = result.error();
    return std::unexpected(with_retry_note(result.error(), std::chrono::seconds(seconds)));
  });
}

}  // namespace

asio::awaitable<GatewayRead> read_gateway(std::shared_ptr<Runtime> rt, std::string address,
                                          std::vector<std::string> names) {
  // The trimmed text is the key of the state, so "host" and " host " share one client and one
  // back-off.
  const std::string trimmed(core::trim_unicode(address));
  if (trimmed.empty()) {
    co_return std::unexpected(model::CollectError::config("尚未配置 ZENTRA 地址，请在「设置」页填写地址"));
  }
  auto client = client_for(*rt, trimmed);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const zentra::ZentraClient shared = std::move(*client);
  GatewayRead result = co_await zentra_fetch(shared, std::move(names));
  co_return record_outcome(*rt, trimmed, std::move(result));
}

}  // namespace vexa::collect::runtime
