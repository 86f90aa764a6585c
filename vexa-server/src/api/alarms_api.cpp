#include "vexa-server/src/api/alarms_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::alarms_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/alarms/active", api::not_built())
      .get("/alarms/history", api::not_built())
      .post("/alarms/ack-all", api::not_built())
      .post("/alarms/{id}/ack", api::not_built())
      .get("/alarms/rules", api::not_built())
      .post("/alarms/rules", api::not_built())
      .post("/alarms/rules/seed", api::not_built())
      .get("/alarms/devices", api::not_built())
      .put("/alarms/devices/{screen_id}/{unit_id}/status", api::not_built())
      .put("/alarms/rules/{id}", api::not_built())
      .del("/alarms/rules/{id}", api::not_built())
      .post("/alarms/rules/{id}/shelve", api::not_built())
      .del("/alarms/rules/{id}/shelve", api::not_built());
  return table;
}

}  // namespace vexa::server::alarms_api
