#include "vexa-server/src/api/clients_api.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/clients/apply.hpp"
#include "vexa-server/src/clients/launch.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/mcp_url.hpp"
#include "vexa-server/src/clients/scan.hpp"
#include "vexa-server/src/clients/skill_packs.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/net/product.hpp"

namespace vexa::server::api {

namespace json = core::json;

// The body of the install and uninstall endpoints; other keys are ignored.
struct ClientMutateReq {
  std::string client;
  std::optional<std::string> mcp_url;
};

const json::RecordOf<ClientMutateReq>& json_record(std::type_identity<ClientMutateReq>) {
  static const auto r =
      json::Record::of<ClientMutateReq>("ClientMutateReq", {
                                                               json::required<&ClientMutateReq::client>("client"),
                                                               json::field<&ClientMutateReq::mcp_url>("mcp_url"),
                                                           });
  return r;
}

struct SkillPackInfo {
  std::string name;
  std::string title;
};

const json::RecordOf<SkillPackInfo>& json_record(std::type_identity<SkillPackInfo>) {
  static const auto r =
      json::Record::of<SkillPackInfo>("SkillPackInfo", {
                                                           json::required<&SkillPackInfo::name>("name"),
                                                           json::required<&SkillPackInfo::title>("title"),
                                                       });
  return r;
}

// The answer of GET /api/clients.
struct ClientsResponse {
  bool local_manageable = false;
  std::optional<std::string> local_reason;
  std::string server_mcp_url;
  std::string effective_mcp_url;
  std::string platform;
  std::vector<SkillPackInfo> skills;
  std::vector<clients::ClientStatus> clients;
};

const json::RecordOf<ClientsResponse>& json_record(std::type_identity<ClientsResponse>) {
  using R = ClientsResponse;
  static const auto r =
      json::Record::of<R>("ClientsResponse", {
                                                 json::required<&R::local_manageable>("local_manageable"),
                                                 json::field<&R::local_reason>("local_reason").null_when_absent(),
                                                 json::required<&R::server_mcp_url>("server_mcp_url"),
                                                 json::required<&R::effective_mcp_url>("effective_mcp_url"),
                                                 json::required<&R::platform>("platform"),
                                                 json::required<&R::skills>("skills"),
                                                 json::required<&R::clients>("clients"),
                                             });
  return r;
}

namespace {

// The plug-in packs of this server: the server's data directory is the
// record they are read from.
std::vector<clients::PluginSkill> server_plugin_skills(const net::AppState& state) {
  return clients::plugin_skill_dirs(state.data_dir);
}

std::vector<SkillPackInfo> announced_packs() {
  std::vector<SkillPackInfo> packs;
  for (const clients::BuiltinPack& p : clients::builtin_packs().first(clients::kAnnouncedPacks)) {
    packs.push_back({std::string(p.name), std::string(p.title)});
  }
  return packs;
}

// The caller's MCP address of the request: `typed` when not blank, else
// this server's own.
std::string settled_url(const std::optional<std::string>& typed, const net::AppState& state, const net::Request& req) {
  if (typed && !core::trim_unicode(*typed).empty()) return std::string(core::trim_unicode(*typed));
  return clients::server_mcp_url(req.headers, *state.server_addr);
}

asio::awaitable<net::Response> change_client(net::AppState state, net::Request req, bool remove) {
  auto body = net::read_json_body<ClientMutateReq>(req);
  if (!body) co_return std::move(body.error());
  if (auto verdict = check_local_manageable(state.mode, req.headers); !verdict) {
    co_return api::error_reply(verdict.error());
  }
  auto home = clients::client_home_dir();
  if (!home) co_return api::error_reply(home.error());
  const std::string url = settled_url(body->mcp_url, state, req);
  const core::AsyncMutex::Guard guard = co_await state.write_lock->lock();
  auto work = [&state, &home, &body, &url, remove] {
    return clients::apply_client(*home, body->client, url, remove, server_plugin_skills(state));
  };
  core::Result<clients::ClientMutateResult> done = co_await state.blocking.run(work);
  if (!done) co_return api::error_reply(done.error());
  co_return api::json_reply(net::kHttpOk, *done);
}

}  // namespace

core::Result<void> check_local_manageable(std::string_view mode, const net::Headers& headers) {
  if (mode == "windows_service") return core::fail(refusal(kClientsAsService));
  const bool remote_peer = net::is_remote_peer(headers);
  const auto host = net::readable_host(headers);
  if (host && !host->empty()) {
    // A loopback peer is not enough: a page of another site that a local
    // browser reaches through a name resolving to 127.0.0.1 carries that
    // name as its Host, which is why only loopback literals and
    // "localhost" pass here.
    if (remote_peer || !net::is_loopback_host(*host)) {
      return core::fail(refusal(clients_remote(*host)));
    }
    return {};
  }
  if (remote_peer) return core::fail(refusal(clients_remote("")));
  return {};
}

asio::awaitable<net::Response> list_clients(net::AppState state, net::Request req) {
  const QueryReader query(req);
  auto typed = query.text("mcp_url");
  if (!typed) co_return std::move(typed.error());
  ClientsResponse answer;
  answer.server_mcp_url = clients::server_mcp_url(req.headers, *state.server_addr);
  answer.effective_mcp_url = answer.server_mcp_url;
  if (*typed && !core::trim_unicode(**typed).empty()) {
    auto normalised = clients::normalize_mcp_url(**typed);
    if (!normalised) co_return api::error_reply(normalised.error());
    answer.effective_mcp_url = std::move(*normalised);
  }
  const auto verdict = check_local_manageable(state.mode, req.headers);
  answer.local_manageable = verdict.has_value();
  if (!verdict) answer.local_reason = verdict.error().message();
  answer.platform = net::kPlatform;
  answer.skills = announced_packs();
  if (verdict) {
    auto home = clients::client_home_dir();
    if (!home) co_return api::error_reply(home.error());
    auto scan = [&state, &home, &answer] {
      return clients::scan_clients(*home, answer.effective_mcp_url, server_plugin_skills(state));
    };
    answer.clients = co_await state.blocking.run(scan);
  } else {
    auto cards = [&state, &answer] {
      return clients::remote_cards(answer.effective_mcp_url,
                                   clients::builtin_packs().size() + server_plugin_skills(state).size());
    };
    answer.clients = co_await state.blocking.run(cards);
  }
  co_return api::json_reply(net::kHttpOk, answer);
}

asio::awaitable<net::Response> install_client(net::AppState state, net::Request req) {
  co_return co_await change_client(std::move(state), std::move(req), false);
}

asio::awaitable<net::Response> uninstall_client(net::AppState state, net::Request req) {
  co_return co_await change_client(std::move(state), std::move(req), true);
}

asio::awaitable<net::Response> launch_client(net::AppState state, net::Request req) {
  auto body = net::read_json_body<clients::ClientLaunchReq>(req);
  if (!body) co_return std::move(body.error());
  if (auto verdict = check_local_manageable(state.mode, req.headers); !verdict) {
    co_return api::error_reply(verdict.error());
  }
  auto work = [&state, &body] { return clients::launch_desktop_client(*body, *state.folders); };
  core::Result<clients::ClientLaunchResult> done = co_await state.blocking.run(work);
  if (!done) co_return api::error_reply(done.error());
  co_return api::json_reply(net::kHttpOk, *done);
}

net::Router clients_routes(const net::AppState& state) {
  net::Router table;
  table.get("/clients", net::with_state(state, list_clients))
      .post("/clients/install", net::with_state(state, install_client))
      .post("/clients/uninstall", net::with_state(state, uninstall_client))
      .post("/clients/launch", net::with_state(state, launch_client));
  return table;
}

}  // namespace vexa::server::api
