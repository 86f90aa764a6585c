#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/ask_skills.hpp"
#include "vexa-plugins/src/plugin_log.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/predicates.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::api {

namespace {

namespace host = vexa::plugins::host;

constexpr std::size_t kCardLogLines = 120;
constexpr std::uint64_t kDefaultLogLines = 200;
constexpr std::uint64_t kMaxLogLines = 1000;
constexpr std::size_t kIconLimit = 524'288;
constexpr std::string_view kIconPolicy = "default-src 'none'; style-src 'unsafe-inline'";

std::string id_of(const net::Request& req) { return std::string(req.param("id").value_or("")); }

net::Response not_installed(std::string_view id) {
  return api::error_reply(core::Error(fmt::format("没有装插件「{}」", id), core::ErrorKind::kNotFound));
}

void write_lines(core::json::TextWriter& w, const std::vector<std::string>& lines) {
  w.begin_array();
  for (const std::string& line : lines) w.string(line);
  w.end_array();
}

std::string list_answer(const std::vector<host::PluginView>& views, const vexa::plugins::store::PluginPaths& paths,
                        bool local) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("local_manageable");
  w.boolean(local);
  w.key("logs_dir");
  w.string(core::display_path(paths.logs));
  w.key("plugins");
  w.value(host::plugin_views_to_value(views));
  w.key("plugins_dir");
  w.string(core::display_path(paths.plugins));
  w.end_object();
  return out;
}

std::string card_answer(const host::PluginView& view, const std::vector<std::string>& lines) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("logs");
  write_lines(w, lines);
  w.key("plugin");
  w.value(host::plugin_view_to_value(view));
  w.end_object();
  return out;
}

std::string presets_answer(const std::vector<host::AskPresetEntry>& presets) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const host::AskPresetEntry& p : presets) {
    w.begin_object();
    w.key("plugin_id");
    w.string(p.plugin_id);
    w.key("plugin_name");
    w.string(p.plugin_name);
    w.key("prompt");
    w.string(p.prompt);
    w.key("sub");
    w.string(p.sub);
    w.key("title");
    w.string(p.title);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string lines_answer(const std::vector<std::string>& lines) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("lines");
  write_lines(w, lines);
  w.end_object();
  return out;
}

// The icon file of `id` with its type, or none for every reason the
// endpoint answers 404 (no plug-in, no icon, an unsafe path, a file that
// cannot be read or is over kIconLimit).
std::optional<std::pair<std::string, std::string_view>> read_icon(const host::PluginHost& plugins,
                                                                  std::string_view id) {
  std::optional<host::PluginView> view = host::plugin_view(plugins, id);
  if (!view || !view->icon || !vexa::plugins::manifest::is_safe_relative_path(*view->icon)) return std::nullopt;
  auto bytes = core::read_file(std::filesystem::path(view->dir) / *view->icon, kIconLimit);
  if (!bytes) return std::nullopt;
  const std::string_view type =
      core::ascii_lower(*view->icon).ends_with(".svg") ? std::string_view("image/svg+xml") : "image/png";
  return std::pair{std::move(*bytes), type};
}

}  // namespace

asio::awaitable<net::Response> list(net::AppState state, net::Request req) {
  const bool local = net::is_local_request(req.headers);
  auto views = co_await state.blocking.run([&state] { return host::plugin_views(*state.plugins); });
  co_return net::Response::json_text(net::kHttpOk, list_answer(views, state.plugins->paths(), local));
}

asio::awaitable<net::Response> detail(net::AppState state, net::Request req) {
  const std::string id = id_of(req);
  auto card = co_await state.blocking.run([&state, &id]() -> std::optional<std::string> {
    std::optional<host::PluginView> view = host::plugin_view(*state.plugins, id);
    if (!view) return std::nullopt;
    return card_answer(*view, vexa::plugins::store::tail_log(state.plugins->paths(), id, kCardLogLines));
  });
  if (!card) co_return not_installed(id);
  co_return net::Response::json_text(net::kHttpOk, std::move(*card));
}

asio::awaitable<net::Response> ask_presets(net::AppState state, net::Request req) {
  (void)req;
  auto presets = co_await state.blocking.run([&state] { return host::enabled_ask_presets(*state.plugins); });
  co_return net::Response::json_text(net::kHttpOk, presets_answer(presets));
}

asio::awaitable<net::Response> icon(net::AppState state, net::Request req) {
  const std::string id = id_of(req);
  auto file = co_await state.blocking.run([&state, &id] { return read_icon(*state.plugins, id); });
  if (!file) co_return net::Response::empty(api::status_of(core::ErrorKind::kNotFound));
  net::Response res;
  res.status = net::kHttpOk;
  res.headers.set("content-type", std::string(file->second));
  res.headers.set("content-security-policy", std::string(kIconPolicy));
  res.body = std::move(file->first);
  co_return res;
}

asio::awaitable<net::Response> logs(net::AppState state, net::Request req) {
  auto lines = QueryReader(req).u64("lines");
  if (!lines) co_return std::move(lines.error());
  const std::string id = id_of(req);
  if (!state.plugins->is_installed(id)) co_return not_installed(id);
  const std::size_t count =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(lines->value_or(kDefaultLogLines), 1, kMaxLogLines));
  auto read = [&state, &id, &count] { return vexa::plugins::store::tail_log(state.plugins->paths(), id, count); };
  auto tail = co_await state.blocking.run(read);
  co_return net::Response::json_text(net::kHttpOk, lines_answer(tail));
}

}  // namespace vexa::server::api
