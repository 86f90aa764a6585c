#include "vexa-server/src/api/plugins_api.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/plans/apply.hpp"
#include "vexa-server/src/plans/preview.hpp"
#include "vexa-server/src/plugins/removal_plans.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;
namespace host = vexa::plugins::host;

struct PlanReq {
  std::string action;
  std::string path;
  std::string id;
};

struct ApplyReq {
  std::string plan_id;
};

struct LendReq {
  std::string tool;
  std::optional<bool> lent;
};

const json::RecordOf<PlanReq>& json_record(std::type_identity<PlanReq>) {
  static const auto r =
      json::Record::of<PlanReq>("PlanReq", {json::required<&PlanReq::action>("action"),
                                            json::field<&PlanReq::path>("path"), json::field<&PlanReq::id>("id")})
          .positional();
  return r;
}

const json::RecordOf<ApplyReq>& json_record(std::type_identity<ApplyReq>) {
  static const auto r = json::Record::of<ApplyReq>("ApplyReq", {json::required<&ApplyReq::plan_id>("plan_id")});
  return r;
}

const json::RecordOf<LendReq>& json_record(std::type_identity<LendReq>) {
  static const auto r = json::Record::of<LendReq>(
      "LendReq", {json::required<&LendReq::tool>("tool"), json::field<&LendReq::lent>("lent")});
  return r;
}

std::string id_of(const net::Request& req) { return std::string(req.param("id").value_or("")); }

net::Response refused() { return api::error_reply(refusal(api::kPluginManage)); }

// A failed operation: 400 with its message and every cause.
net::Response failure_reply(const core::Error& error) {
  return api::error_reply(core::Error(error.full(), core::ErrorKind::kInvalid));
}

std::optional<plans::PlanRequest> plan_request(const PlanReq& req) {
  if (req.action == "install") return plans::InstallPluginRequest{req.path};
  if (req.action == "rollback") return plans::RollbackPluginRequest{req.id};
  if (req.action == "uninstall") return plans::UninstallPluginRequest{req.id};
  return std::nullopt;
}

// {"ok": true, "plugin": the card of `id` or null}.
asio::awaitable<net::Response> card_reply(const net::AppState& state, const std::string& id) {
  std::string out = co_await state.blocking.run([&state, &id] {
    std::optional<host::PluginView> view = host::plugin_view(*state.plugins, id);
    std::string text;
    json::TextWriter w(text);
    w.begin_object();
    w.key("ok");
    w.boolean(true);
    w.key("plugin");
    if (view) {
      w.value(host::plugin_view_to_value(*view));
    } else {
      w.null();
    }
    w.end_object();
    return text;
  });
  co_return net::Response::json_text(net::kHttpOk, std::move(out));
}

// The head check of a local-only route with a JSON body: the body reader's
// content-type refusal first, as the handler answers it.
net::HeadCheck json_local_only_check() {
  return api::local_only_head(api::kPluginManage, [](const net::Request& req) -> std::optional<net::Response> {
    if (!net::has_json_content_type(req.headers)) return net::refuse_missing_json_content_type();
    return std::nullopt;
  });
}

// The plan of the data an interrupted upgrade left aside, stored as the
// other plug-in plans are and confirmed through apply.
asio::awaitable<net::Response> kept_state_plan(const net::AppState& state, std::string id, bool restore) {
  core::Result<plans::PluginPlan> built =
      co_await plugins::build_kept_state_plan(state.plugins, std::move(id), restore);
  if (!built) co_return failure_reply(built.error());
  plans::PlanStore& store = *state.plans;
  plans::PluginPlan plan = std::move(*built);
  // Storing the plan may write its file: on the blocking pool.
  plans::PlanPreview preview =
      co_await state.blocking.run([&store, &plan] { return plans::store_if_executable(store, std::move(plan)); });
  co_return api::json_reply(net::kHttpOk, preview);
}

}  // namespace

asio::awaitable<net::Response> plan(net::AppState state, net::Request req) {
  auto body = net::read_json_body<PlanReq>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  if (body->action == "restore_state" || body->action == "discard_state") {
    co_return co_await kept_state_plan(state, body->id, body->action == "restore_state");
  }
  std::optional<plans::PlanRequest> request = plan_request(*body);
  if (!request) {
    co_return api::error_reply(core::Error(fmt::format("不支持的动作：{}", body->action), core::ErrorKind::kInvalid));
  }
  core::Result<plans::PlanPreview> preview = co_await plans::preview_plan(state, std::move(*request));
  if (!preview) co_return failure_reply(preview.error());
  co_return api::json_reply(net::kHttpOk, *preview);
}

asio::awaitable<net::Response> apply(net::AppState state, net::Request req) {
  auto body = net::read_json_body<ApplyReq>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  core::Result<plans::PlanApplyResponse> applied = co_await plans::apply_plan(state, std::move(body->plan_id));
  if (!applied) co_return failure_reply(applied.error());
  co_return net::Response::json_text(net::kHttpOk, applied->serialize());
}

asio::awaitable<net::Response> set_enabled(net::AppState state, net::Request req) {
  auto body = net::read_json_body<EnableReq>(req);
  if (!body) co_return std::move(body.error());
  const std::string id = id_of(req);
  core::Result<void> done = co_await host::set_plugin_enabled(state.plugins, id, body->enabled);
  if (!done) co_return failure_reply(done.error());
  co_return co_await card_reply(state, id);
}

asio::awaitable<net::Response> lend_tool(net::AppState state, net::Request req) {
  auto body = net::read_json_body<LendReq>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  const std::string id = id_of(req);
  core::Result<void> done = co_await state.blocking.run(
      [&state, &id, &body] { return host::set_tool_lent(*state.plugins, id, body->tool, body->lent); });
  if (!done) co_return failure_reply(done.error());
  co_return co_await card_reply(state, id);
}

net::Router plugins_routes(const net::AppState& state) {
  net::Router table;
  // The fixed path `ask` is registered before `{id}`, which it must not
  // be taken for.
  table.get("/plugins", net::with_state(state, list))
      .get("/plugins/ask", net::with_state(state, ask_presets))
      .post("/plugins/plan", net::with_state(state, plan), {}, json_local_only_check())
      .post("/plugins/apply", net::with_state(state, apply), {}, json_local_only_check())
      .post("/plugins/upload", net::with_state(state, upload), kPluginUploadLimit,
            api::local_only_head(api::kPluginManage))
      .get("/plugins/{id}", net::with_state(state, detail))
      .get("/plugins/{id}/logs", net::with_state(state, logs))
      .get("/plugins/{id}/icon", net::with_state(state, icon))
      .post("/plugins/{id}/enabled", net::with_state(state, set_enabled))
      .post("/plugins/{id}/tools", net::with_state(state, lend_tool))
      .get("/plugins/{id}/ui", net::with_state(state, ui_index))
      .get("/plugins/{id}/ui/", net::with_state(state, ui_index))
      .get("/plugins/{id}/ui/{*path}", net::with_state(state, ui_file))
      .post("/plugins/{id}/ui-call", net::with_state(state, ui_call))
      .post("/plugins/{id}/ui-url", net::with_state(state, ui_url))
      .get("/plugin-sources", net::with_state(state, list_sources))
      .post("/plugin-sources", net::with_state(state, add_source))
      .post("/plugin-sources/download", net::with_state(state, download))
      .post("/plugin-sources/forget-local", net::with_state(state, forget_local_dir))
      .post("/plugin-sources/add-local", net::with_state(state, add_local_dir))
      .del("/plugin-sources/{sid}", net::with_state(state, delete_source))
      .post("/plugin-sources/{sid}/enabled", net::with_state(state, enable_source));
  return table;
}

}  // namespace vexa::server::api
