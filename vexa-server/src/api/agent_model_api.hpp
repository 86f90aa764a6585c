#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/model_probe.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The model connection endpoints under /api/agent/model: show, save, clear
// and test the one model connection of the built-in agent. Showing is open
// to every caller; saving, clearing and testing only to the server's own
// machine (vexa::server::net::is_local_request), because the settings hold the API key,
// which no answer of these endpoints carries.
namespace vexa::server::api {

// Refusals of the merge and of the test.
inline constexpr std::string_view kKeyForNewAddress = "换了接口地址要重新填一次密钥，避免把旧密钥发给新地址";
inline constexpr std::string_view kNothingToTest = "请先填写接口地址与模型 ID 后再测试";
inline constexpr std::string_view kProbeTaskFailed = "测试模型连接线程异常：";
// The name of a connection saved with neither name nor model ID.
inline constexpr std::string_view kFallbackModelName = "兼容模型";

// The complete configuration that a save or a test of `req` stands for,
// merged with `stored` (none: nothing stored): the request's fields
// validated by model::validate_model_draft (its error on failure), the
// key kept only while the trimmed base URL is unchanged (a changed URL
// without a new key is refused while a key is stored), the last probe
// result carried over only while the connection (trimmed base URL, model
// ID, `api` as sent) is unchanged, `updated_at` from `now`. Refusals are
// kInvalid. Pure: no file, no lock.
core::Result<agent::model::AgentModelConfig> apply_model_settings(
    const agent::model::SaveModelReq& req, const std::optional<agent::model::AgentModelConfig>& stored,
    core::SystemTime now);

// True when `stored` holds the connection of `candidate`: the same trimmed
// base URL and model ID and exactly the same `api`.
bool same_connection(const agent::model::Model& stored, const agent::model::Model& candidate);

// The settings file, read anew on the blocking pool; none while it is
// missing, unreadable or names no connection.
asio::awaitable<std::optional<agent::model::AgentModelConfig>> stored_model(const net::AppState& state);

// A 200 answer with `view` as compact JSON, keys in the view's order.
net::Response model_view_response(const agent::model::ModelSettingsView& view);

// Runs one probe; blocking (the handler runs it on the blocking pool).
using ModelProber = std::function<agent::model::ModelProbeResult(const agent::model::Model&)>;

// GET /agent/model: the view of the stored settings; `can_edit` and
// `can_apply_plan` tell whether the caller is local.
asio::awaitable<net::Response> model_settings(net::AppState state, net::Request req);
// PUT /agent/model: merges the body with the stored settings and writes
// them, under AppState::write_lock.
asio::awaitable<net::Response> save_model_settings(net::AppState state, net::Request req);
// DELETE /agent/model: removes the settings file, under AppState::write_lock.
asio::awaitable<net::Response> delete_model_settings(net::AppState state, net::Request req);
// POST /agent/model/probe: tests the connection of the body (or the stored
// one) with `prober` on the blocking pool, holding no lock meanwhile; the
// result is recorded in the settings only when, read again under the write
// lock afterwards, they still hold the probed connection.
asio::awaitable<net::Response> probe_model_with(net::AppState state, net::Request req, ModelProber prober);
// The same with model::probe.
asio::awaitable<net::Response> probe_model(net::AppState state, net::Request req);

}  // namespace vexa::server::api
