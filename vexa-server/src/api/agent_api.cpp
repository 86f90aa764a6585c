#include "vexa-server/src/api/agent_api.hpp"

#include "vexa-server/src/api/agent_model_api.hpp"
#include "vexa-server/src/api/agent_plan_api.hpp"
#include "vexa-server/src/api/agent_widgets.hpp"
#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::agent_api {

Router routes(const AppState& state) {
  Router table;
  table
      .get("/agent/model", with_state(state, model_settings))
      .put("/agent/model", with_state(state, save_model_settings))
      .del("/agent/model", with_state(state, delete_model_settings))
      .post("/agent/model/probe", with_state(state, probe_model))
      .post("/agent/chat", api::not_built())
      .get("/agent/sessions", api::not_built())
      .post("/agent/sessions", api::not_built())
      .get("/agent/sessions/{id}", api::not_built())
      .del("/agent/sessions/{id}", api::not_built())
      .post("/agent/sessions/{id}/stop", api::not_built())
      .post("/agent/plans/{plan_id}/apply", with_state(state, apply_plan_card))
      .post("/agent/plans/{plan_id}/cancel", with_state(state, cancel_plan_card))
      .get("/agent/widgets/{id}", with_state(state, widget_page));
  return table;
}

}  // namespace vexa::server::agent_api
