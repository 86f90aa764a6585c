#include "vexa-server/src/api/tags_table_api.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_columns.hpp"
#include "vexa-tags/src/table_csv.hpp"
#include "vexa-tags/src/table_xlsx.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/tags_api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-project/src/project_config.hpp"

namespace vexa::server::api {

namespace {

using tags::table_io::ImportMode;
using tags::table_io::ImportOutcome;
using tags::table_io::RowError;

// The import answer: the counts of the outcome without its table.
struct ImportCounts {
  std::string mode;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t total = 0;
};

const core::json::RecordOf<ImportCounts>& json_record(std::type_identity<ImportCounts>) {
  static const auto r = core::json::Record::of<ImportCounts>("ImportCounts", {
      core::json::required<&ImportCounts::mode>("mode"),
      core::json::required<&ImportCounts::added>("added"),
      core::json::required<&ImportCounts::updated>("updated"),
      core::json::required<&ImportCounts::removed>("removed"),
      core::json::required<&ImportCounts::total>("total"),
  });
  return r;
}

// "xlsx" in any ASCII case selects the workbook; anything else, CSV.
std::expected<bool, Response> wants_xlsx(const QueryReader& query) {
  auto format = query.text("format");
  if (!format) return std::unexpected(std::move(format.error()));
  return *format && core::iequals_ascii(**format, "xlsx");
}

// The words are exact: "update" (the default) or "replace".
std::expected<ImportMode, Response> import_mode(const QueryReader& query) {
  auto mode = query.text("mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (!*mode || **mode == "update") return ImportMode::kUpdate;
  if (**mode == "replace") return ImportMode::kReplace;
  return std::unexpected(
      refuse_query(fmt::format("mode: unknown variant `{}`, expected `update` or `replace`", **mode)));
}

Response attachment(std::string bytes, std::string_view content_type, std::string_view file_name) {
  Response res;
  res.status = 200;
  res.headers.set("content-type", std::string(content_type));
  res.headers.set("content-disposition", fmt::format("attachment; filename=\"{}\"", file_name));
  res.body = std::move(bytes);
  return res;
}

}  // namespace

Response export_reply(std::span<const model::TagDef> tags, bool xlsx) {
  if (!xlsx) return attachment(tags::table_io::export_csv(tags), kCsvContentType, "vexa-tags.csv");
  auto book = tags::table_io::export_xlsx(tags);
  if (!book) return error_response(500, book.error().message());
  return attachment(std::move(*book), kXlsxContentType, "vexa-tags.xlsx");
}

Response import_table(const AppState& state, std::string_view bytes, bool xlsx, ImportMode mode,
                      const tags_api::TagProject& project) {
  // Formulas may read the runtime's System_* tags, as everywhere else.
  const std::vector<model::TagDef> system_tags = collect::runtime::system_tag_values(*state.runtime).first;
  const tags::table_io::ImportContext context{project.tags,           project.screens,
                                              project.alarm_rules,    project.history_groups,
                                              project.oee.equipments, system_tags};
  auto result = xlsx ? tags::table_io::import_xlsx(bytes, mode, context)
                     : tags::table_io::import_csv(bytes, mode, context);
  if (auto* errors = std::get_if<std::vector<RowError>>(&result)) {
    TagsApiError body{fmt::format("导入校验未通过，共 {} 处错误", errors->size()), std::nullopt, std::nullopt,
                      std::move(*errors)};
    return json_reply(400, body);
  }
  ImportOutcome& outcome = std::get<ImportOutcome>(result);
  const ImportCounts counts{std::string(tags::table_io::import_mode_word(outcome.mode)), outcome.added,
                            outcome.updated, outcome.removed, outcome.total};
  if (auto saved = project::save_tags(*state.project, std::move(outcome.tags)); !saved) {
    return error_response(500, saved.error().message());
  }
  return json_reply(200, counts);
}

asio::awaitable<Response> export_tags(AppState state, Request req) {
  const QueryReader query(req);
  auto xlsx = wants_xlsx(query);
  if (!xlsx) co_return std::move(xlsx.error());
  auto work = [&state, &xlsx]() -> Response {
    auto table = project::load_tags(*state.project);
    if (!table) return error_response(500, table.error().message());
    return export_reply(*table, *xlsx);
  };
  co_return co_await state.blocking.run(work);
}

asio::awaitable<Response> import_tags(AppState state, Request req) {
  const QueryReader query(req);
  auto xlsx = wants_xlsx(query);
  if (!xlsx) co_return std::move(xlsx.error());
  auto mode = import_mode(query);
  if (!mode) co_return std::move(mode.error());
  auto body = read_body(req);
  if (!body) co_return std::move(body.error());
  const auto guard = co_await state.write_lock->lock();
  auto work = [&]() -> Response {
    auto project = tags_api::load_tag_project(*state.project);
    if (!project) return error_response(500, project.error().message());
    return import_table(state, *body, *xlsx, *mode, *project);
  };
  Response answer = co_await state.blocking.run(work);
  // Live values and calculated tags follow the new table before the answer
  // leaves; the pass logs its own failures.
  if (answer.status == 200) co_await collect::runtime::collect_now(state.runtime);
  co_return answer;
}

}  // namespace vexa::server::api
