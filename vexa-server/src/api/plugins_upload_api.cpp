#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/plugins/uploads.hpp"

namespace vexa::server::api {

namespace {

namespace fs = std::filesystem;

std::string path_answer(const fs::path& file) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("path");
  w.string(core::display_path(file));
  w.end_object();
  return out;
}

bool starts_as_zip(const net::BodySource& body) {
  std::array<char, 2> head{};
  const long n = body.read_at(0, head);
  return n == 2 && plugins::has_zip_signature(std::string_view(head.data(), 2), body.size());
}

}  // namespace

asio::awaitable<net::Response> upload(net::AppState state, net::Request req) {
  auto body = net::read_spooled_body(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) {
    co_return api::error_reply(refusal(api::kPluginManage));
  }
  if (!starts_as_zip(*body)) co_return api::error_reply(core::Error("只收 .zip 压缩包", core::ErrorKind::kInvalid));
  const std::string name = plugins::upload_file_name(req.headers.get("x-file-name"));
  const fs::path dir = vexa::plugins::store::uploads_dir(state.plugins->paths());
  core::Result<fs::path> stored = co_await state.blocking.run([&dir, &body, &name] {
    vexa::plugins::store::sweep_uploads(dir, fs::file_time_type::clock::now());
    return plugins::store_upload(dir, *body, name, std::chrono::system_clock::now());
  });
  if (!stored) co_return api::error_reply(core::Error(stored.error().full(), stored.error().kind()));
  co_return net::Response::json_text(net::kHttpOk, path_answer(*stored));
}

}  // namespace vexa::server::api
