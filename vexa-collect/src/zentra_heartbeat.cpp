/*
 * Turns one address into a HeartbeatView: trims it, builds a client for this call, sends one
 * heartbeat through zentra::heartbeat_time and times it. Each failing step fills in the message
 * and returns early, so online is set at the very end. The view starts with its defaults and is
 * filled as far as the check got.
 */
#include "vexa-collect/src/zentra_heartbeat.hpp"

#include <chrono>
#include <optional>

#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::collect {

namespace {
namespace json = core::json;
constexpr std::chrono::seconds kRequestTimeout{3};
}  // namespace

const json::RecordOf<HeartbeatView>& json_record(std::type_identity<HeartbeatView>) {
  static const auto r =
      json::Record::of<HeartbeatView>("HeartbeatView", {
                                                           json::required<&HeartbeatView::configured>("configured"),
                                                           json::required<&HeartbeatView::online>("online"),
                                                           json::required<&HeartbeatView::base_url>("base_url"),
                                                           json::required<&HeartbeatView::time>("time"),
                                                           json::required<&HeartbeatView::latency_ms>("latency_ms"),
                                                           json::required<&HeartbeatView::message>("message"),
                                                       });
  return r;
}

asio::awaitable<HeartbeatView> zentra_heartbeat_view(std::string address, core::BlockingPool pool) {
  using Clock = std::chrono::steady_clock;
  const std::string trimmed(core::trim_unicode(address));
  HeartbeatView view;
  view.configured = !trimmed.empty();
  // Set before the first early return, so a refused address is also shown with its credentials
  // hidden.
  view.base_url = core::redact_url_credentials(trimmed);
  if (trimmed.empty()) {
    view.message = "尚未填写 ZENTRA 地址";
    co_return view;
  }
  auto client = zentra::ZentraClient::create(trimmed, kRequestTimeout, std::move(pool));
  if (!client) {
    view.message = client.error().fmt();
    co_return view;
  }
  view.base_url = core::redact_url_credentials(client->base_url());
  // Taken after the client is built, so the latency covers the request and the reading of its
  // answer.
  const Clock::time_point sent = Clock::now();
  auto answer = co_await zentra::heartbeat_time(*client);
  // Computed before the answer is checked, so a failed request reports its wait too. The cast cuts
  // fractions: 12.9 ms gives 12.
  view.latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
  if (!answer) {
    view.message = answer.error().fmt();
    co_return view;
  }
  // An answer that names no time still counts as online; time is then empty.
  view.online = true;
  view.time = std::move(*answer);
  view.message = "ZENTRA 心跳正常";
  co_return view;
}

}  // namespace vexa::collect
