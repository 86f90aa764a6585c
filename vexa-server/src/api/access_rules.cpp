#include "vexa-server/src/api/access_rules.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "vexa-access/src/access.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::api {

namespace {

using access::Role;

constexpr Need kOpen = std::nullopt;
constexpr Need kViewer = Role::kViewer;
constexpr Need kOperator = Role::kOperator;
constexpr Need kEngineer = Role::kEngineer;
constexpr Need kAdmin = Role::kAdmin;

struct RouteRule {
  std::string_view method;
  std::string_view path;
  Need need;
};

// Every route of the application router. A route that only reads needs a
// viewer; acknowledging and shelving an operator; changing the project, the
// plug-in switches and manual backups an engineer; users, tokens, access,
// push, import, restore, plug-in installation and update an admin.
constexpr auto kRoutes = std::to_array<RouteRule>({
    {"GET", "/mcp", kViewer},
    {"POST", "/mcp", kViewer},  // each tool by kTools
    // access
    {"GET", "/api/access/me", kOpen},
    {"POST", "/api/access/login", kOpen},
    {"POST", "/api/access/logout", kOpen},
    {"GET", "/api/access/settings", kAdmin},
    {"PUT", "/api/access/settings", kAdmin},
    {"GET", "/api/access/users", kAdmin},
    {"POST", "/api/access/users", kAdmin},
    {"PUT", "/api/access/users/{name}", kAdmin},
    {"DELETE", "/api/access/users/{name}", kAdmin},
    {"POST", "/api/access/users/{name}/password", kAdmin},
    {"GET", "/api/access/tokens", kAdmin},
    {"POST", "/api/access/tokens", kAdmin},
    {"DELETE", "/api/access/tokens/{id}", kAdmin},
    // system, screens, data source, symbols
    {"GET", "/api/health", kViewer},
    {"POST", "/api/system/open-data-dir", kEngineer},
    {"GET", "/api/screens", kViewer},
    {"GET", "/api/screens/{id}", kViewer},
    {"DELETE", "/api/screens/{id}", kEngineer},
    {"GET", "/api/screens/{id}/delete-check", kViewer},
    {"POST", "/api/screens/{id}/bind-tags", kEngineer},
    {"GET", "/api/screens/{id}/live", kViewer},
    {"GET", "/api/ws/screens/{id}", kViewer},
    {"GET", "/api/datasource", kViewer},
    {"PUT", "/api/datasource", kEngineer},
    {"POST", "/api/datasource/probe", kViewer},
    {"POST", "/api/datasource/heartbeat", kViewer},
    {"GET", "/api/symbols", kViewer},
    // tags
    {"GET", "/api/tags", kViewer},
    {"POST", "/api/tags", kEngineer},
    {"POST", "/api/tags/sync-screens", kEngineer},
    {"POST", "/api/tags/batch-create", kEngineer},
    {"POST", "/api/tags/batch-rename/preview", kViewer},
    {"POST", "/api/tags/batch-rename", kEngineer},
    {"GET", "/api/tags/export", kViewer},
    {"POST", "/api/tags/import", kEngineer},
    {"PUT", "/api/tags/{name}", kEngineer},
    {"DELETE", "/api/tags/{name}", kEngineer},
    {"GET", "/api/tags/{name}/impact", kViewer},
    {"POST", "/api/tags/{name}/read", kViewer},
    // alarms
    {"GET", "/api/alarms/active", kViewer},
    {"GET", "/api/alarms/history", kViewer},
    {"POST", "/api/alarms/ack-all", kOperator},
    {"POST", "/api/alarms/{id}/ack", kOperator},
    {"GET", "/api/alarms/rules", kViewer},
    {"POST", "/api/alarms/rules", kEngineer},
    {"POST", "/api/alarms/rules/seed", kEngineer},
    {"GET", "/api/alarms/devices", kViewer},
    {"PUT", "/api/alarms/devices/{screen_id}/{unit_id}/status", kEngineer},
    {"PUT", "/api/alarms/rules/{id}", kEngineer},
    {"DELETE", "/api/alarms/rules/{id}", kEngineer},
    {"POST", "/api/alarms/rules/{id}/shelve", kOperator},
    {"DELETE", "/api/alarms/rules/{id}/shelve", kOperator},
    // alarm notification: the channels hold the senders' secrets
    {"GET", "/api/alarms/notify/channels", kEngineer},
    {"PUT", "/api/alarms/notify/channels", kEngineer},
    {"GET", "/api/alarms/notify/routes", kViewer},
    {"PUT", "/api/alarms/notify/routes", kEngineer},
    {"POST", "/api/alarms/notify/channels/{id}/test", kEngineer},
    {"GET", "/api/alarms/notify/outbox", kViewer},
    {"POST", "/api/alarms/notify/outbox/{id}/retry", kEngineer},
    // channels
    {"GET", "/api/channels", kViewer},
    {"POST", "/api/channels", kEngineer},
    {"PUT", "/api/channels/{id}", kEngineer},
    {"DELETE", "/api/channels/{id}", kEngineer},
    {"POST", "/api/channels/{id}/probe", kViewer},
    // history and OEE
    {"GET", "/api/history/config", kViewer},
    {"POST", "/api/history/groups", kEngineer},
    {"PUT", "/api/history/groups/{id}", kEngineer},
    {"DELETE", "/api/history/groups/{id}", kEngineer},
    {"POST", "/api/history/purge", kEngineer},
    {"GET", "/api/history/query", kViewer},
    {"GET", "/api/history/export", kViewer},
    {"GET", "/api/oee/summary", kViewer},
    {"GET", "/api/oee/config", kViewer},
    {"PUT", "/api/oee/config", kEngineer},
    {"POST", "/api/oee/seed", kEngineer},
    // MCP description, AI desktop clients
    {"GET", "/api/mcp/info", kViewer},
    {"GET", "/api/clients", kViewer},
    {"POST", "/api/clients/install", kEngineer},
    {"POST", "/api/clients/uninstall", kEngineer},
    {"POST", "/api/clients/launch", kEngineer},
    // plug-ins
    {"GET", "/api/plugins", kViewer},
    {"GET", "/api/plugins/ask", kViewer},
    {"POST", "/api/plugins/plan", kAdmin},
    {"POST", "/api/plugins/apply", kAdmin},
    {"POST", "/api/plugins/upload", kAdmin},
    {"GET", "/api/plugins/{id}", kViewer},
    {"GET", "/api/plugins/{id}/logs", kViewer},
    {"GET", "/api/plugins/{id}/icon", kViewer},
    {"POST", "/api/plugins/{id}/enabled", kEngineer},
    {"POST", "/api/plugins/{id}/tools", kEngineer},
    {"GET", "/api/plugins/{id}/ui", kViewer},
    {"GET", "/api/plugins/{id}/ui/", kViewer},
    {"GET", "/api/plugins/{id}/ui/{*path}", kViewer},
    {"POST", "/api/plugins/{id}/ui-call", kEngineer},
    {"POST", "/api/plugins/{id}/ui-url", kViewer},
    {"GET", "/api/plugin-sources", kViewer},
    {"POST", "/api/plugin-sources", kAdmin},
    {"POST", "/api/plugin-sources/download", kAdmin},
    {"POST", "/api/plugin-sources/forget-local", kAdmin},
    {"POST", "/api/plugin-sources/add-local", kAdmin},
    {"DELETE", "/api/plugin-sources/{sid}", kAdmin},
    {"POST", "/api/plugin-sources/{sid}/enabled", kAdmin},
    // backup, export, import
    {"GET", "/api/backup/status", kViewer},
    {"PUT", "/api/backup/config", kEngineer},
    {"POST", "/api/backup/run", kEngineer},
    {"POST", "/api/backup/open-dir", kEngineer},
    {"POST", "/api/backup/snapshots/{name}/precheck", kAdmin},
    {"GET", "/api/project/export", kViewer},
    {"POST", "/api/project/import/precheck", kAdmin},
    {"POST", "/api/project/import/apply", kAdmin},
    {"POST", "/api/system/clear-logs", kAdmin},
    // update
    {"GET", "/api/update", kViewer},
    {"POST", "/api/update/check", kEngineer},
    {"POST", "/api/update/apply", kAdmin},
    // agent
    {"GET", "/api/agent/model", kViewer},
    {"PUT", "/api/agent/model", kAdmin},
    {"DELETE", "/api/agent/model", kAdmin},
    {"POST", "/api/agent/model/probe", kAdmin},
    {"POST", "/api/agent/chat", kEngineer},
    {"GET", "/api/agent/sessions", kViewer},
    {"POST", "/api/agent/sessions", kEngineer},
    {"GET", "/api/agent/sessions/{id}", kViewer},
    {"DELETE", "/api/agent/sessions/{id}", kEngineer},
    {"POST", "/api/agent/sessions/{id}/stop", kEngineer},
    {"POST", "/api/agent/plans/{plan_id}/apply", kEngineer},
    {"POST", "/api/agent/plans/{plan_id}/cancel", kEngineer},
    {"GET", "/api/agent/widgets/{id}", kViewer},
    // push: the receiving side is signed by the sender
    {"GET", "/api/push/in/hello", kOpen},
    {"GET", "/api/push/in/last", kOpen},
    {"POST", "/api/push/in/precheck", kOpen},
    {"POST", "/api/push/in/apply", kOpen},
    {"POST", "/api/push/in/undo", kOpen},
    {"GET", "/api/push/receive", kAdmin},
    {"PUT", "/api/push/receive", kAdmin},
    {"POST", "/api/push/receive/rotate", kAdmin},
    {"GET", "/api/push/targets", kAdmin},
    {"POST", "/api/push/targets", kAdmin},
    {"DELETE", "/api/push/targets/{id}", kAdmin},
    {"POST", "/api/push/targets/{id}/hello", kAdmin},
    {"POST", "/api/push/out/precheck", kAdmin},
    {"POST", "/api/push/out/apply", kAdmin},
    {"POST", "/api/push/out/undo", kAdmin},
    {"POST", "/api/push/out/last", kAdmin},
});

struct ToolRule {
  std::string_view name;
  Role need;
};

constexpr auto kTools = std::to_array<ToolRule>({
    {"vexa_reference", Role::kViewer},
    {"vexa_gallery", Role::kViewer},
    {"vexa_list_screens", Role::kViewer},
    {"vexa_get_screen", Role::kViewer},
    {"vexa_check", Role::kViewer},
    {"vexa_zentra_tags", Role::kViewer},
    {"vexa_tags_list", Role::kViewer},
    {"vexa_alarms_summary", Role::kViewer},
    {"vexa_history_query", Role::kViewer},
    {"vexa_oee_summary", Role::kViewer},
    {"vexa_driver_reference", Role::kViewer},
    {"vexa_channels", Role::kViewer},
    {"vexa_read_ondemand", Role::kViewer},
    {"vexa_snapshot", Role::kViewer},
    {"vexa_plan_change", Role::kViewer},  // only previews: applying is vexa_apply_plan
    {"vexa_save_screen", Role::kEngineer},
    {"vexa_patch_screen", Role::kEngineer},
    {"vexa_auto_bind", Role::kEngineer},
    {"vexa_apply_plan", Role::kEngineer},
    {"vexa_plugin_list", Role::kViewer},
    {"vexa_plugin_logs", Role::kViewer},
    {"vexa_plugin_spec", Role::kViewer},
    {"vexa_plugin_validate", Role::kViewer},
    {"vexa_plugin_scaffold", Role::kEngineer},
    {"vexa_plugin_try", Role::kEngineer},
    {"vexa_plugin_toggle", Role::kEngineer},
    {"vexa_plugin_install", Role::kAdmin},
});

// A lent plug-in tool may change what its plug-in holds: an engineer's.
constexpr std::string_view kLentToolPrefix = "plugin__";
constexpr Role kLentToolNeed = Role::kEngineer;

struct Credential {
  std::string_view secret;
  bool cookie = false;
};

// The bearer token, else the session cookie, of the request.
std::optional<Credential> credential_of(const net::Headers& headers) {
  if (const auto auth = headers.get("authorization")) {
    const std::string_view value = core::trim_unicode(*auth);
    if (value.size() > 7 && core::iequals_ascii(value.substr(0, 7), "bearer ")) {
      return Credential{core::trim_unicode(value.substr(7)), false};
    }
    return Credential{{}, false};
  }
  for (std::string_view cookies : headers.get_all("cookie")) {
    while (!cookies.empty()) {
      const std::size_t semi = cookies.find(';');
      const std::string_view pair = core::trim_unicode(cookies.substr(0, semi));
      cookies = semi == std::string_view::npos ? std::string_view() : cookies.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == kSessionCookie)
        return Credential{pair.substr(eq + 1), true};
    }
  }
  return std::nullopt;
}

bool changes_state(const net::Request& req) {
  return (req.method != "GET" && req.method != "HEAD") || req.is_websocket_upgrade();
}

}  // namespace

Need route_need(std::string_view method, std::string_view path) {
  if (method == "HEAD") method = "GET";
  for (const RouteRule& r : kRoutes) {
    if (r.method == method && r.path == path) return r.need;
  }
  throw std::logic_error(fmt::format("no access rule for {} {}", method, path));
}

std::vector<net::RouteEntry> ruled_routes() {
  std::vector<net::RouteEntry> out;
  for (const RouteRule& r : kRoutes) out.push_back(net::RouteEntry{std::string(r.method), std::string(r.path)});
  return out;
}

std::optional<access::Role> tool_need(std::string_view name) {
  if (name.starts_with(kLentToolPrefix)) return kLentToolNeed;
  for (const ToolRule& t : kTools) {
    if (t.name == name) return t.need;
  }
  return std::nullopt;
}

void check_tool_rules(const std::vector<core::json::Value>& tools) {
  for (const core::json::Value& tool : tools) {
    const core::json::Value* name = tool.find("name");
    const std::string text = name != nullptr && name->kind() == core::json::Kind::kString ? name->as_string() : "";
    if (!tool_need(text)) throw std::logic_error(fmt::format("no access rule for the MCP tool {}", text));
  }
}

std::string refusal_text(std::string_view display_name, access::Role held, access::Role needed) {
  return fmt::format("当前账号「{}」（{}）无权执行此操作：需要{}权限", display_name, access::role_word(held),
                     access::role_word(needed));
}

std::optional<net::Response> check_access(const access::Access* access, const Need& need, bool server_on_loopback,
                                          net::Request& req) {
  if (access == nullptr || !access->enabled()) return std::nullopt;
  const std::optional<Credential> given = credential_of(req.headers);
  std::optional<access::Actor> actor;
  if (given) actor = given->cookie ? access->find_session(given->secret) : access->find_token(given->secret);
  if (!actor) {
    if (!need) return std::nullopt;
    return error_reply(core::Error(std::string(kSignInFirst), core::ErrorKind::kUnauthorized));
  }
  if (need && given->cookie && changes_state(req) && !net::names_this_site(req, server_on_loopback)) {
    return error_reply(core::Error(std::string(net::kCrossSiteRefusal), core::ErrorKind::kForbidden));
  }
  if (need && !access::covers(actor->role, *need)) {
    return error_reply(core::Error(refusal_text(actor->display_name, actor->role, *need), core::ErrorKind::kForbidden));
  }
  req.actor = std::make_shared<const access::Actor>(std::move(*actor));
  return std::nullopt;
}

void guard_routes(net::Router& router, std::shared_ptr<const access::Access> access, bool server_on_loopback) {
  router.guard_routes([&](std::string_view method, std::string_view path) -> net::Guard {
    Need need = route_need(method, path);
    return [access, need, server_on_loopback](net::Request& req) {
      return check_access(access.get(), need, server_on_loopback, req);
    };
  });
}

}  // namespace vexa::server::api
