#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::backup_api {

// The REST routes of the backups and project packages, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::backup_api
