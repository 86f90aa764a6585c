#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa-access/src/role.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::access {
class Access;
}  // namespace vexa::access

// Who may call what: the one table of the role each route of the
// application router and each MCP tool needs, and the check that every
// route runs before its body is read. Local-only operations stay
// local-only on top (their handlers check the caller's machine as well).
namespace vexa::server::api {

// The least role a route or tool needs; none: open to every caller (the
// sign-in routes, and the receiving side of a push, whose requests carry
// the sending server's signature and are checked by it).
using Need = std::optional<access::Role>;

// The rule of a method-path pair of the application router (the path as
// registered, with its `/api` prefix; HEAD follows GET). Throws
// std::logic_error for a pair that the table does not name: start-up stops.
Need route_need(std::string_view method, std::string_view path);

// Every method-path pair that the table names, in its order.
std::vector<net::RouteEntry> ruled_routes();

// The role an MCP tool needs; lent plug-in tools (`plugin__...`) by their
// kind. None for a name that the table does not know.
std::optional<access::Role> tool_need(std::string_view name);

// Throws std::logic_error naming the first tool of `tools` (descriptors
// with a `name`) that has no rule.
void check_tool_rules(const std::vector<core::json::Value>& tools);

// Gives every route of `router` its access check over `access` (see
// check_access). `server_on_loopback` as for net::same_origin_guard.
// Throws as route_need does.
void guard_routes(net::Router& router, std::shared_ptr<const access::Access> access, bool server_on_loopback);

// The access check of one request to a route that needs `need`. With
// access off (or no `access`) it passes everything and notes no caller.
// With it on: a valid token (`Authorization: Bearer vexa_...`) or session
// cookie (`vexa_session`) names the caller; none on a route that needs a
// role answers 401 {"error":"请先登录"}; a request carried by the cookie
// that changes state (any method but GET and HEAD, a WebSocket upgrade)
// without an `Origin` or `Referer` of this server answers 403; a role below
// `need` answers 403 refusal_text(). Never blocks.
std::optional<net::Response> check_access(const access::Access* access, const Need& need, bool server_on_loopback,
                                          net::Request& req);

inline constexpr std::string_view kSignInFirst = "请先登录";
inline constexpr std::string_view kSessionCookie = "vexa_session";

// "当前账号「<display name>」（<role word>）无权执行此操作：需要<role word>权限".
std::string refusal_text(std::string_view display_name, access::Role held, access::Role needed);

}  // namespace vexa::server::api
