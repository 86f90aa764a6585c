#include "vexa-server/src/api/backup_import_api.hpp"

#include <exception>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/backup/import_apply.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownNameChars = 120;

struct ApplyBody {
  std::string token;
};

const core::json::RecordOf<ApplyBody>& json_record(std::type_identity<ApplyBody>) {
  static const auto r =
      core::json::Record::of<ApplyBody>("ApplyBody", {core::json::required<&ApplyBody::token>("token")});
  return r;
}

net::Response refused() { return api::error_reply(refusal(kImportRestore)); }

// A failed precheck or apply: 400 with the whole chain.
net::Response failure_reply(const core::Error& error) {
  return api::error_reply(core::Error(error.full(), core::ErrorKind::kInvalid));
}

net::Response crashed_reply(std::string_view what) {
  return api::error_reply(core::Error(fmt::format("预检异常：{}", what), core::ErrorKind::kInternal));
}

net::Response report_reply(const core::Result<backup::PrecheckReport>& report) {
  if (!report) return failure_reply(report.error());
  return write_precheck_report(*report);
}

}  // namespace

net::Response write_precheck_report(const backup::PrecheckReport& report) {
  return net::Response::json_text(net::kHttpOk, backup::precheck_report_json(report));
}

asio::awaitable<net::Response> import_precheck(net::AppState state, net::Request req) {
  auto filename = QueryReader(req).text("filename");
  if (!filename) co_return std::move(filename.error());
  auto body = net::read_spooled_body(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  if (body->size() == 0) co_return api::error_reply(core::Error("没有收到工程包文件", core::ErrorKind::kInvalid));
  const std::string name(core::first_chars(filename->value_or(""), kShownNameChars));
  std::string source = name.empty() ? std::string("上传的工程包") : fmt::format("上传的 {}", name);

  // A body kept on disk is read there by the package reader; `req` keeps
  // its file open until the check is over.
  auto check = [data_dir = state.data_dir, source = std::move(source), req = std::move(req)]() mutable {
    backup::PackageInput package = std::move(req.body);
    if (req.body_file) package = backup::PackageFile{req.body_file->descriptor()};
    return report_reply(backup::precheck_upload(data_dir, std::move(package), std::move(source), false));
  };
  std::optional<net::Response> answer;
  std::string thrown;
  try {
    answer = co_await state.blocking.run(std::move(check));
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!answer) co_return crashed_reply(thrown);
  co_return std::move(*answer);
}

net::HeadCheck import_precheck_check() {
  return api::local_only_head(kImportRestore, [](const net::Request& req) -> std::optional<net::Response> {
    if (auto filename = QueryReader(req).text("filename"); !filename) return std::move(filename.error());
    return std::nullopt;
  });
}

asio::awaitable<net::Response> snapshot_precheck(net::AppState state, net::Request req) {
  const std::string name(req.param("name").value_or(""));
  if (!net::is_local_request(req.headers)) co_return refused();
  const fs::path data_dir = state.data_dir;
  auto check = [&data_dir, &name] {
    auto precheck = [](const fs::path& dir, backup::StoredSnapshot& s) {
      return backup::precheck_snapshot(dir, s.file, s.label);
    };
    return report_reply(backup::precheck_snapshot_by_name(data_dir, name, precheck));
  };
  std::optional<net::Response> answer;
  std::string thrown;
  try {
    answer = co_await state.blocking.run(check);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!answer) co_return crashed_reply(thrown);
  co_return std::move(*answer);
}

asio::awaitable<net::Response> import_apply(net::AppState state, net::Request req) {
  auto body = net::read_json_body<ApplyBody>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  auto applied = co_await backup::apply_import(state, std::move(body->token));
  if (!applied) co_return api::error_reply(applied.error());
  co_return net::Response::json_text(net::kHttpOk, backup::import_answer_json(*applied));
}

}  // namespace vexa::server::api
