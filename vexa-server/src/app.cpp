/*
 * Puts together the shared state and the router for one server run. The state is filled first and
 * the routes are bound afterwards, since each handler works on its own copy of it. A wrong mode or
 * a route fault leaves the build as an exception, which `assemble` turns into an error result.
 */
#include "vexa-server/src/app.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "vexa-server/src/api/api_router.hpp"
#include "vexa-server/src/api/mcp_api.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/web/serve.hpp"
#include "vexa-server/src/runtime_project.hpp"

namespace vexa::server {

namespace {

// Returns the literal and not the argument: the state keeps a string_view, which would dangle if
// it pointed into the caller's buffer.
std::string_view static_mode(std::string_view mode) {
  if (mode == "console") return "console";
  if (mode == "windows_service") return "windows_service";
  throw std::invalid_argument("run mode must be console or windows_service: " + std::string(mode));
}

}  // namespace

App build_app(std::filesystem::path data_dir, std::optional<SocketAddr> server_addr, std::string_view mode,
              const AppContext& context, std::shared_ptr<FolderLauncher> folders) {
  AppState state;
  state.mode = static_mode(mode);
  // `data_dir` is copied here and for the runtime; the move into the state must stay after both
  // uses.
  state.project = std::make_shared<const ProjectStore>(ProjectStore{data_dir});
  state.server_addr = std::make_shared<ServerAddrCell>(server_addr);
  // Subsystem stores join here in this order, each with its fallback: plug-in
  // host (with its supervision task), collect configuration, alarm engine,
  // history store, OEE store, the realtime runtime that holds them, agent
  // sessions, pending change plans.
  state.runtime = std::make_shared<collect::Runtime>(data_dir, runtime_project_files(state.project),
                                                     collect::RuntimeClock{}, context.blocking);
  state.write_lock = std::make_shared<core::AsyncMutex>(context.executor);
  state.snapshot_gate = std::make_shared<core::AsyncSemaphore>(context.executor, 2);
  state.blocking = context.blocking;
  state.plugin_tools = context.plugin_tools ? context.plugin_tools : mcp_api::unbuilt_plugin_tools();
  state.folders = folders ? std::move(folders) : desktop_folder_launcher();
  state.data_dir = std::move(data_dir);
  state.started = std::chrono::steady_clock::now();
  // The update checks start here, once the state exists.

  auto router = std::make_shared<Router>();
  // Nothing may be assigned to `state` below this point that a handler needs, as the copies bound
  // here would miss it.
  router->get("/mcp", with_state(state, mcp_api::handle_get));
  router->post("/mcp", with_state(state, mcp_api::handle_post));
  router->nest("/api", api::api_router(state));
  router->fallback(web::serve_embedded_handler);
  // Without a known listen address this is false, so the guard is not told that the server is
  // loopback-only.
  const bool loopback = server_addr && peer::is_loopback_ip(server_addr->ip);
  router->filter(peer::same_origin_guard(loopback));
  router->filter(peer::insert_peer_ip);
  return App{std::move(state), std::move(router)};
}

// Catches logic_error and what derives from it, such as the invalid_argument of `static_mode`:
// mode "service" gives "组装应用失败：run mode must be console or windows_service: service". Other
// exceptions, a filesystem_error for instance, pass through.
core::Result<App> assemble(const std::function<App()>& step) {
  try {
    return step();
  } catch (const std::logic_error& e) {
    return core::fail(core::Error(fmt::format("组装应用失败：{}", e.what())));
  }
}

}  // namespace vexa::server
