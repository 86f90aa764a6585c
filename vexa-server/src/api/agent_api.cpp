#include "vexa-server/src/api/agent_api.hpp"

#include "vexa-server/src/api/agent_widgets.hpp"
#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::agent_api {

Router routes(const AppState& state) {
  Router table;
  table
      .get("/agent/model", api::not_built())
      .put("/agent/model", api::not_built())
      .del("/agent/model", api::not_built())
      .post("/agent/model/probe", api::not_built())
      .post("/agent/chat", api::not_built())
      .get("/agent/sessions", api::not_built())
      .post("/agent/sessions", api::not_built())
      .get("/agent/sessions/{id}", api::not_built())
      .del("/agent/sessions/{id}", api::not_built())
      .post("/agent/sessions/{id}/stop", api::not_built())
      .post("/agent/plans/{plan_id}/apply", api::not_built())
      .post("/agent/plans/{plan_id}/cancel", api::not_built())
      .get("/agent/widgets/{id}", with_state(state, widget_page));
  return table;
}

}  // namespace vexa::server::agent_api
