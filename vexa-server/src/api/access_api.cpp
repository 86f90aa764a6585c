#include "vexa-server/src/api/access_api.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-access/src/access.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/api/access_rules.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/caller.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;
using access::Role;

struct LoginReq {
  std::string name;
  std::string password;
};
struct NewUserReq {
  std::string name;
  std::string display_name;
  std::string role;
  std::string password;
};
struct UserChangeReq {
  std::optional<std::string> display_name;
  std::optional<std::string> role;
  std::optional<bool> disabled;
};
struct PasswordReq {
  std::string password;
};
struct TokenReq {
  std::string name;
  std::string role;
  std::optional<std::int64_t> days;
};
struct SettingsReq {
  bool enabled = false;
};
struct UserView {
  std::int64_t id = 0;
  std::string name;
  std::string display_name;
  std::string role;
  bool disabled = false;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> last_login_ms;
};
struct TokenView {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> expires_at_ms;
  std::optional<std::int64_t> revoked_at_ms;
  std::optional<std::int64_t> last_used_ms;
};
struct NewTokenView {
  TokenView token;
  std::string secret;
};
struct SignedIn {
  std::string name;
  std::string display_name;
  std::string role;
};
struct SettingsView {
  bool enabled = false;
  std::uint64_t session_idle_minutes = 0;
  std::uint64_t lockout_failures = 0;
  std::uint64_t lockout_window_minutes = 0;
  std::uint64_t lockout_minutes = 0;
  std::uint64_t lockout_max_minutes = 0;
};

const json::RecordOf<LoginReq>& json_record(std::type_identity<LoginReq>) {
  static const auto r = json::Record::of<LoginReq>(
      "LoginReq", {json::required<&LoginReq::name>("name"), json::required<&LoginReq::password>("password")});
  return r;
}
const json::RecordOf<NewUserReq>& json_record(std::type_identity<NewUserReq>) {
  static const auto r =
      json::Record::of<NewUserReq>("NewUserReq", {
                                                     json::required<&NewUserReq::name>("name"),
                                                     json::field<&NewUserReq::display_name>("display_name"),
                                                     json::required<&NewUserReq::role>("role"),
                                                     json::required<&NewUserReq::password>("password"),
                                                 });
  return r;
}
const json::RecordOf<UserChangeReq>& json_record(std::type_identity<UserChangeReq>) {
  static const auto r =
      json::Record::of<UserChangeReq>("UserChangeReq", {
                                                           json::field<&UserChangeReq::display_name>("display_name"),
                                                           json::field<&UserChangeReq::role>("role"),
                                                           json::field<&UserChangeReq::disabled>("disabled"),
                                                       });
  return r;
}
const json::RecordOf<PasswordReq>& json_record(std::type_identity<PasswordReq>) {
  static const auto r =
      json::Record::of<PasswordReq>("PasswordReq", {json::required<&PasswordReq::password>("password")});
  return r;
}
const json::RecordOf<TokenReq>& json_record(std::type_identity<TokenReq>) {
  static const auto r = json::Record::of<TokenReq>("TokenReq", {
                                                                   json::required<&TokenReq::name>("name"),
                                                                   json::required<&TokenReq::role>("role"),
                                                                   json::field<&TokenReq::days>("days"),
                                                               });
  return r;
}
const json::RecordOf<SettingsReq>& json_record(std::type_identity<SettingsReq>) {
  static const auto r =
      json::Record::of<SettingsReq>("SettingsReq", {json::required<&SettingsReq::enabled>("enabled")});
  return r;
}
const json::RecordOf<UserView>& json_record(std::type_identity<UserView>) {
  static const auto r = json::Record::of<UserView>(
      "UserView", {
                      json::required<&UserView::id>("id"),
                      json::required<&UserView::name>("name"),
                      json::required<&UserView::display_name>("display_name"),
                      json::required<&UserView::role>("role"),
                      json::required<&UserView::disabled>("disabled"),
                      json::required<&UserView::created_at_ms>("created_at_ms"),
                      json::field<&UserView::last_login_ms>("last_login_ms").null_when_absent(),
                  });
  return r;
}
const json::RecordOf<TokenView>& json_record(std::type_identity<TokenView>) {
  static const auto r = json::Record::of<TokenView>(
      "TokenView", {
                       json::required<&TokenView::id>("id"),
                       json::required<&TokenView::name>("name"),
                       json::required<&TokenView::role>("role"),
                       json::required<&TokenView::created_at_ms>("created_at_ms"),
                       json::field<&TokenView::expires_at_ms>("expires_at_ms").null_when_absent(),
                       json::field<&TokenView::revoked_at_ms>("revoked_at_ms").null_when_absent(),
                       json::field<&TokenView::last_used_ms>("last_used_ms").null_when_absent(),
                   });
  return r;
}
const json::RecordOf<NewTokenView>& json_record(std::type_identity<NewTokenView>) {
  static const auto r = json::Record::of<NewTokenView>(
      "NewTokenView", {json::required<&NewTokenView::token>("token"), json::required<&NewTokenView::secret>("secret")});
  return r;
}
const json::RecordOf<SignedIn>& json_record(std::type_identity<SignedIn>) {
  static const auto r =
      json::Record::of<SignedIn>("SignedIn", {
                                                 json::required<&SignedIn::name>("name"),
                                                 json::required<&SignedIn::display_name>("display_name"),
                                                 json::required<&SignedIn::role>("role"),
                                             });
  return r;
}
const json::RecordOf<SettingsView>& json_record(std::type_identity<SettingsView>) {
  static const auto r = json::Record::of<SettingsView>(
      "SettingsView", {
                          json::required<&SettingsView::enabled>("enabled"),
                          json::required<&SettingsView::session_idle_minutes>("session_idle_minutes"),
                          json::required<&SettingsView::lockout_failures>("lockout_failures"),
                          json::required<&SettingsView::lockout_window_minutes>("lockout_window_minutes"),
                          json::required<&SettingsView::lockout_minutes>("lockout_minutes"),
                          json::required<&SettingsView::lockout_max_minutes>("lockout_max_minutes"),
                      });
  return r;
}

constexpr std::string_view kManageLocalOnly = "访问控制未开启时，账号和令牌只能在服务所在电脑上管理";
constexpr std::string_view kSwitchLocalOnly = "开关访问控制只能在服务所在电脑上操作";
constexpr std::string_view kNoAccess = "访问控制不可用";

UserView view_of(const access::User& u) {
  return UserView{u.id,       u.name,          u.display_name, std::string(access::role_name(u.role)),
                  u.disabled, u.created_at_ms, u.last_login_ms};
}

TokenView view_of(const access::Token& t) {
  return TokenView{
      t.id,          t.name, std::string(access::role_name(t.role)), t.created_at_ms, t.expires_at_ms, t.revoked_at_ms,
      t.last_used_ms};
}

core::Result<Role> role_of(std::string_view text) {
  if (auto role = access::parse_role(text)) return *role;
  return core::fail(core::Error(fmt::format("未知的角色：{}（可选 viewer、operator、engineer、admin）", text),
                                core::ErrorKind::kInvalid));
}

// The refusal of an administration request: none when it may go on.
std::optional<net::Response> manage_refusal(const net::AppState& state, const net::Request& req) {
  if (!state.access) return error_reply(core::Error(std::string(kNoAccess), core::ErrorKind::kUnavailable));
  // While access is off nobody is signed in: only this machine may
  // prepare accounts, so that no one on the network can plant one.
  if (!state.access->enabled() && !net::is_local_request(req.headers))
    return error_reply(core::Error(std::string(kManageLocalOnly), core::ErrorKind::kForbidden));
  return std::nullopt;
}

template <typename T>
net::Response ok(const T& record, int status = net::kHttpOk) {
  return json_reply(status, record);
}

asio::awaitable<net::Response> me(net::AppState state, net::Request req) {
  if (!state.access || !state.access->enabled())
    co_return net::Response::json_text(net::kHttpOk, R"({"enabled":false})");
  const access::Actor& actor = net::actor_of(req);
  if (actor.kind == access::ActorKind::kNone) {
    co_return net::Response::json_text(net::kHttpOk, R"({"enabled":true,"signed_in":false})");
  }
  json::Object out;
  out.insert_or_assign("enabled", true);
  out.insert_or_assign("signed_in", true);
  out.insert_or_assign("kind", actor.kind == access::ActorKind::kUser ? "user" : "token");
  out.insert_or_assign("name", actor.name);
  out.insert_or_assign("display_name", actor.display_name);
  out.insert_or_assign("role", access::role_name(actor.role));
  out.insert_or_assign("role_word", access::role_word(actor.role));
  co_return net::Response::json_text(net::kHttpOk,
                                     json::to_compact(json::Value(std::move(out)), core::NumberForm::kApi));
}

asio::awaitable<net::Response> login(net::AppState state, net::Request req) {
  auto body = net::read_json_body<LoginReq>(req);
  if (!body) co_return std::move(body.error());
  if (!state.access) co_return error_reply(core::Error(std::string(kNoAccess), core::ErrorKind::kUnavailable));
  auto in = co_await state.access->sign_in(std::move(body->name), std::move(body->password), net::source_address(req));
  if (!in) co_return error_reply(in.error());
  net::Response res =
      ok(SignedIn{in->actor.name, in->actor.display_name, std::string(access::role_name(in->actor.role))});
  res.headers.add("set-cookie", session_cookie(in->secret, state.served_over_https));
  res.headers.add("cache-control", "no-store");
  co_return res;
}

asio::awaitable<net::Response> logout(net::AppState state, net::Request req) {
  const access::Actor& actor = net::actor_of(req);
  if (state.access && actor.kind == access::ActorKind::kUser) co_await state.access->sign_out(actor.session_id);
  net::Response res = net::Response::json_text(net::kHttpOk, R"({"signed_out":true})");
  res.headers.add("set-cookie", fmt::format("{}=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0{}", kSessionCookie,
                                            state.served_over_https ? "; Secure" : ""));
  co_return res;
}

SettingsView settings_view(const access::AccessSettings& s) {
  return SettingsView{s.enabled,         s.session_idle_minutes, s.lockout_failures, s.lockout_window_minutes,
                      s.lockout_minutes, s.lockout_max_minutes};
}

asio::awaitable<net::Response> get_settings(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  co_return ok(settings_view(state.access->settings()));
}

asio::awaitable<net::Response> put_settings(net::AppState state, net::Request req) {
  if (!net::is_local_request(req.headers))
    co_return error_reply(core::Error(std::string(kSwitchLocalOnly), core::ErrorKind::kForbidden));
  auto body = net::read_json_body<SettingsReq>(req);
  if (!body) co_return std::move(body.error());
  if (!state.access) co_return error_reply(core::Error(std::string(kNoAccess), core::ErrorKind::kUnavailable));
  auto done = co_await state.access->set_enabled(body->enabled);
  if (!done) co_return error_reply(done.error());
  co_return ok(settings_view(*done));
}

asio::awaitable<net::Response> list_users(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto users = co_await state.access->list_users();
  if (!users) co_return error_reply(users.error());
  std::vector<UserView> out;
  for (const access::User& u : *users) out.push_back(view_of(u));
  co_return ok(out);
}

asio::awaitable<net::Response> add_user(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto body = net::read_json_body<NewUserReq>(req);
  if (!body) co_return std::move(body.error());
  auto role = role_of(body->role);
  if (!role) co_return error_reply(role.error());
  auto added = co_await state.access->add_user(
      access::NewUser{std::move(body->name), std::move(body->display_name), *role, std::move(body->password)});
  if (!added) co_return error_reply(added.error());
  co_return ok(view_of(*added), net::kHttpCreated);
}

asio::awaitable<net::Response> change_user(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto body = net::read_json_body<UserChangeReq>(req);
  if (!body) co_return std::move(body.error());
  access::UserChange change;
  change.display_name = std::move(body->display_name);
  change.disabled = body->disabled;
  if (body->role) {
    auto role = role_of(*body->role);
    if (!role) co_return error_reply(role.error());
    change.role = *role;
  }
  auto changed = co_await state.access->change_user(std::string(req.param("name").value_or("")), change);
  if (!changed) co_return error_reply(changed.error());
  co_return ok(view_of(*changed));
}

asio::awaitable<net::Response> set_password(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto body = net::read_json_body<PasswordReq>(req);
  if (!body) co_return std::move(body.error());
  const std::string name(req.param("name").value_or(""));
  // Changing one's own password keeps the session it is changed from.
  const access::Actor& actor = net::actor_of(req);
  std::optional<std::int64_t> keep;
  if (actor.kind == access::ActorKind::kUser && actor.name == name) keep = actor.session_id;
  auto done = co_await state.access->change_password(name, std::move(body->password), keep);
  if (!done) co_return error_reply(done.error());
  co_return net::Response::json_text(net::kHttpOk, R"({"changed":true})");
}

asio::awaitable<net::Response> delete_user(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto done = co_await state.access->delete_user(std::string(req.param("name").value_or("")));
  if (!done) co_return error_reply(done.error());
  co_return net::Response::json_text(net::kHttpOk, R"({"deleted":true})");
}

asio::awaitable<net::Response> list_tokens(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto tokens = co_await state.access->list_tokens();
  if (!tokens) co_return error_reply(tokens.error());
  std::vector<TokenView> out;
  for (const access::Token& t : *tokens) out.push_back(view_of(t));
  co_return ok(out);
}

asio::awaitable<net::Response> add_token(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  auto body = net::read_json_body<TokenReq>(req);
  if (!body) co_return std::move(body.error());
  auto role = role_of(body->role);
  if (!role) co_return error_reply(role.error());
  auto made = co_await state.access->add_token(std::move(body->name), *role, body->days);
  if (!made) co_return error_reply(made.error());
  net::Response res = ok(NewTokenView{view_of(made->token), std::move(made->secret)}, net::kHttpCreated);
  res.headers.add("cache-control", "no-store");
  co_return res;
}

asio::awaitable<net::Response> revoke_token(net::AppState state, net::Request req) {
  if (auto refused = manage_refusal(state, req)) co_return std::move(*refused);
  const std::string text(req.param("id").value_or(""));
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size())
    co_return error_reply(core::Error(fmt::format("找不到令牌：{}", text), core::ErrorKind::kNotFound));
  auto revoked = co_await state.access->revoke_token(id);
  if (!revoked) co_return error_reply(revoked.error());
  co_return ok(view_of(*revoked));
}

}  // namespace

std::string session_cookie(std::string_view secret, bool secure) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}", kSessionCookie, secret, secure ? "; Secure" : "");
}

net::Router access_routes(const net::AppState& state) {
  net::Router table;
  table.get("/access/me", net::with_state(state, me))
      .post("/access/login", net::with_state(state, login))
      .post("/access/logout", net::with_state(state, logout), kNoBody)
      .get("/access/settings", net::with_state(state, get_settings))
      .put("/access/settings", net::with_state(state, put_settings))
      .get("/access/users", net::with_state(state, list_users))
      .post("/access/users", net::with_state(state, add_user))
      .put("/access/users/{name}", net::with_state(state, change_user))
      .del("/access/users/{name}", net::with_state(state, delete_user))
      .post("/access/users/{name}/password", net::with_state(state, set_password))
      .get("/access/tokens", net::with_state(state, list_tokens))
      .post("/access/tokens", net::with_state(state, add_token))
      .del("/access/tokens/{id}", net::with_state(state, revoke_token));
  return table;
}

}  // namespace vexa::server::api
