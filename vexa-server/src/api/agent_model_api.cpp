#include "vexa-server/src/api/agent_model_api.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "vexa-agent/src/model_summary.hpp"
#include "vexa-agent/src/model_validate.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace model = agent::model;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

std::uint32_t allowed_context(std::uint32_t requested) {
  const auto& tiers = model::kContextTiers;
  return std::find(tiers.begin(), tiers.end(), requested) != tiers.end() ? requested : 128000;
}

// The key of the merged settings, or the refusal of a stored key meeting a
// new address.
core::Result<std::string> merged_key(const model::SaveModelReq& req,
                                     const std::optional<model::AgentModelConfig>& stored,
                                     const std::string& base_url) {
  std::string key = trimmed(req.key);
  if (!key.empty()) return key;
  if (!stored) return std::string();
  if (trimmed(stored->model.base_url) != base_url) {
    if (!stored->model.key.empty()) return core::fail(std::string(kKeyForNewAddress), core::ErrorKind::kInvalid);
    return std::string();
  }
  return stored->model.key;
}

model::ModelSettingsView view_for(const std::optional<model::AgentModelConfig>& config, bool local) {
  model::ModelSettingsView view = model::model_view(config);
  view.can_edit = local;
  view.can_apply_plan = local;
  return view;
}

// The optional body of the test: none without a Content-Type.
std::expected<std::optional<model::SaveModelReq>, net::Response> read_probe_req(const net::Request& req) {
  if (!req.headers.contains("content-type")) return std::optional<model::SaveModelReq>();
  auto body = net::read_json_body<model::SaveModelReq>(req);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::optional<model::SaveModelReq>(std::move(*body));
}

// The draft that validation checks: the new model with the key and model
// ID as typed (trimmed); no thinking options, no images.
model::ModelDraft draft_of(const model::Model& m, std::string key, std::vector<std::string> model_ids,
                           bool allow_http) {
  model::ModelDraft draft;
  draft.name = m.name;
  draft.api = m.api;
  draft.base_url = m.base_url;
  draft.key = std::move(key);
  draft.model_ids = std::move(model_ids);
  draft.context_tokens = m.context_tokens;
  draft.context_tiers = m.context_tiers;
  draft.supports_tools = m.supports_tools;
  draft.supports_images = m.supports_images;
  draft.timeout_ms = m.timeout_ms;
  draft.allow_http = allow_http;
  return draft;
}

bool usable(const model::Model& m) {
  return m.enabled && !core::trim_unicode(m.base_url).empty() && !core::trim_unicode(m.model_id).empty();
}

// The settings to test, or the refusal.
std::expected<model::AgentModelConfig, net::Response> probe_candidate(
    const std::optional<model::SaveModelReq>& body, const std::optional<model::AgentModelConfig>& stored) {
  if (body && (!core::trim_unicode(body->base_url).empty() || !core::trim_unicode(body->model_id).empty())) {
    auto merged = apply_model_settings(*body, stored, std::chrono::system_clock::now());
    if (!merged) return std::unexpected(api::error_reply(merged.error()));
    return std::move(*merged);
  }
  if (!stored || !usable(stored->model)) {
    return std::unexpected(api::error_reply(core::Error(std::string(kNothingToTest), core::ErrorKind::kInvalid)));
  }
  return *stored;
}

// Writes the probe's finding into the settings as they are now. The probe
// may have run for long: the file is read again under the write lock, so a
// save or a clear made meanwhile is neither undone nor brought back, and the
// finding lands only on the connection it is about. A failed write is
// ignored: the answer still reports the probe.
asio::awaitable<void> record_probe(const net::AppState& state, const model::Model& probed,
                                   const model::ModelProbeResult& result) {
  const core::AsyncMutex::Guard guard = co_await state.write_lock->lock();
  std::optional<model::AgentModelConfig> current = co_await stored_model(state);
  if (!current || !same_connection(current->model, probed)) co_return;
  current->last_probe_ok = result.ok;
  current->last_probe_msg = result.message;
  current->model.supports_tools = result.accepts_tools;
  auto save = [&state, &current] { return model::save_model_config(state.data_dir, *current); };
  (void)co_await state.blocking.run(save);
}

}  // namespace

core::Result<model::AgentModelConfig> apply_model_settings(const model::SaveModelReq& req,
                                                           const std::optional<model::AgentModelConfig>& stored,
                                                           core::SystemTime now) {
  const std::string model_id = trimmed(req.model_id);
  std::string name = trimmed(req.name);
  if (name.empty()) name = model_id.empty() ? std::string(kFallbackModelName) : model_id;
  const std::string api_as_sent = trimmed(req.api);

  model::AgentModelConfig config;
  model::Model& m = config.model;
  m.id = "default";
  m.name = std::move(name);
  m.api = api_as_sent.empty() ? std::string(model::kDefaultApi) : api_as_sent;
  m.base_url = trimmed(req.base_url);
  m.enabled = true;
  m.context_tokens = allowed_context(req.context_tokens);
  m.context_tiers = {m.context_tokens};
  m.supports_tools = req.supports_tools;
  m.supports_images = false;
  m.timeout_ms = req.timeout_ms;

  auto ids = model::validate_model_draft(draft_of(m, trimmed(req.key), {model_id}, req.allow_http));
  if (!ids) return core::fail(std::move(ids.error()));
  m.model_id = ids->front();
  auto key = merged_key(req, stored, m.base_url);
  if (!key) return core::fail(std::move(key.error()));
  m.key = std::move(*key);
  config.allow_http = req.allow_http;
  config.updated_at = model::updated_at_text(now);
  // The probe result belongs to the connection it tested; `api` counts as
  // sent, so an empty one clears it even where "chat-completions" was stored.
  if (stored && trimmed(stored->model.base_url) == m.base_url && trimmed(stored->model.model_id) == m.model_id &&
      stored->model.api == api_as_sent) {
    config.last_probe_ok = stored->last_probe_ok;
    config.last_probe_msg = stored->last_probe_msg;
  }
  return config;
}

bool same_connection(const model::Model& stored, const model::Model& candidate) {
  return core::trim_unicode(stored.base_url) == core::trim_unicode(candidate.base_url) &&
         core::trim_unicode(stored.model_id) == core::trim_unicode(candidate.model_id) && stored.api == candidate.api;
}

asio::awaitable<std::optional<model::AgentModelConfig>> stored_model(const net::AppState& state) {
  auto load = [&state] { return model::load_model_config(state.data_dir); };
  co_return co_await state.blocking.run(load);
}

net::Response model_view_response(const model::ModelSettingsView& view) { return api::json_reply(net::kHttpOk, view); }

asio::awaitable<net::Response> model_settings(net::AppState state, net::Request req) {
  const bool local = net::is_local_request(req.headers);
  const std::optional<model::AgentModelConfig> stored = co_await stored_model(state);
  co_return model_view_response(view_for(stored, local));
}

asio::awaitable<net::Response> save_model_settings(net::AppState state, net::Request req) {
  auto body = net::read_json_body<model::SaveModelReq>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return api::error_reply(api::refusal(kModelChange));
  const core::AsyncMutex::Guard guard = co_await state.write_lock->lock();
  const std::optional<model::AgentModelConfig> stored = co_await stored_model(state);
  auto merged = apply_model_settings(*body, stored, std::chrono::system_clock::now());
  if (!merged) co_return api::error_reply(merged.error());
  auto save = [&state, &merged] { return model::save_model_config(state.data_dir, *merged); };
  if (auto saved = co_await state.blocking.run(save); !saved) co_return api::error_reply(saved.error());
  co_return model_view_response(view_for(*merged, true));
}

asio::awaitable<net::Response> delete_model_settings(net::AppState state, net::Request req) {
  if (!net::is_local_request(req.headers)) co_return api::error_reply(api::refusal(kModelClear));
  const core::AsyncMutex::Guard guard = co_await state.write_lock->lock();
  auto remove = [&state] { return model::delete_model_config(state.data_dir); };
  if (auto deleted = co_await state.blocking.run(remove); !deleted) co_return api::error_reply(deleted.error());
  co_return model_view_response(view_for(std::nullopt, true));
}

asio::awaitable<net::Response> probe_model_with(net::AppState state, net::Request req, ModelProber prober) {
  auto body = read_probe_req(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return api::error_reply(api::refusal(kModelProbe));
  const std::optional<model::AgentModelConfig> stored = co_await stored_model(state);
  auto candidate = probe_candidate(*body, stored);
  if (!candidate) co_return std::move(candidate.error());
  const model::Model probed = candidate->model;
  model::ModelProbeResult result;
  std::optional<std::string> failure;
  try {
    result = co_await state.outward.run([&prober, &probed] { return prober(probed); });
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (failure)
    co_return api::error_reply(core::Error(std::string(kProbeTaskFailed) + *failure, core::ErrorKind::kInternal));
  co_await record_probe(state, probed, result);
  co_return api::json_reply(net::kHttpOk, result);
}

asio::awaitable<net::Response> probe_model(net::AppState state, net::Request req) {
  ModelProber prober = [](const model::Model& m) { return model::probe(m); };
  co_return co_await probe_model_with(std::move(state), std::move(req), std::move(prober));
}

}  // namespace vexa::server::api
