#include "vexa-server/src/api/api_router.hpp"

namespace vexa::server::api {

Router api_router(const AppState& state) {
  (void)state;
  // Each REST family merges its group here, in the table's order.
  Router table;
  return table;
}

}  // namespace vexa::server::api
