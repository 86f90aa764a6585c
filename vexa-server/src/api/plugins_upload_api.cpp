#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/plugins/uploads.hpp"

namespace vexa::server::plugins_api {

namespace {

namespace fs = std::filesystem;

std::string path_answer(const fs::path& file) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("path");
  w.string(file.string());
  w.end_object();
  return out;
}

bool starts_as_zip(const BodySource& body) {
  std::array<char, 2> head{};
  const long n = body.read_at(0, head);
  return n == 2 && has_zip_signature(std::string_view(head.data(), 2), body.size());
}

}  // namespace

asio::awaitable<Response> upload(AppState state, Request req) {
  auto body = read_spooled_body(req);
  if (!body) co_return std::move(body.error());
  if (!peer::is_local_request(req.headers)) {
    co_return api::error_reply(api::local_only::refusal(api::local_only::kPluginManage));
  }
  if (!starts_as_zip(*body)) co_return api::error_reply(core::Error("只收 .zip 压缩包", core::ErrorKind::kInvalid));
  const std::string name = upload_file_name(req.headers.get("x-file-name"));
  const fs::path dir = plugins::store::staging_dir(state.plugins->paths()) / "uploads";
  core::Result<fs::path> stored = co_await state.blocking.run([&dir, &body, &name] {
    prune_uploads(dir, fs::file_time_type::clock::now());
    return store_upload(dir, *body, name, std::chrono::system_clock::now());
  });
  if (!stored) co_return api::error_reply(core::Error(stored.error().full(), stored.error().kind()));
  co_return Response::json_text(kHttpOk, path_answer(*stored));
}

}  // namespace vexa::server::plugins_api
