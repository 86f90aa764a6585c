/*
 * Turns the tag table into a downloadable file and takes an uploaded one back in. Both handlers
 * read the query first and return the ready-made error response when a parameter is refused, so no
 * project work starts on a bad request. Export then loads and encodes the table in the blocking
 * pool, while import wraps the bytes, format and mode in an ImportTable change and awaits
 * follow_up::write. The import answer reports the counts from the outcome of that write.
 */
#include "vexa-server/src/api/tags_table_api.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-tags/src/table_columns.hpp"
#include "vexa-tags/src/table_csv.hpp"
#include "vexa-tags/src/table_xlsx.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-project/src/project_config.hpp"

namespace vexa::server::api {

namespace {

using tags::table_io::ImportMode;

// The import answer: the counts of the outcome, its mode as a word.
struct ImportAnswer {
  std::string mode;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t total = 0;
};

// One shared record, built on first use. The keys are part of the HTTP answer and every one is
// declared required.
const core::json::RecordOf<ImportAnswer>& json_record(std::type_identity<ImportAnswer>) {
  static const auto r =
      core::json::Record::of<ImportAnswer>("ImportAnswer", {
                                                               core::json::required<&ImportAnswer::mode>("mode"),
                                                               core::json::required<&ImportAnswer::added>("added"),
                                                               core::json::required<&ImportAnswer::updated>("updated"),
                                                               core::json::required<&ImportAnswer::removed>("removed"),
                                                               core::json::required<&ImportAnswer::total>("total"),
                                                           });
  return r;
}

// "xlsx" in any ASCII case selects the workbook; anything else, CSV.
std::expected<bool, net::Response> wants_xlsx(const QueryReader& query) {
  // Two levels of result: the outer one fails when the query cannot be read, the inner one is
  // empty when the parameter is absent. So "XLSX" gives true, while "xls" or no format at all
  // gives false and means CSV, not an error.
  auto format = query.text("format");
  if (!format) return std::unexpected(std::move(format.error()));
  return *format && core::iequals_ascii(**format, "xlsx");
}

// The words are exact: "update" (the default) or "replace".
std::expected<ImportMode, net::Response> import_mode(const QueryReader& query) {
  auto mode = query.text("mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  // An absent mode merges rather than replaces, so rows are never dropped by omission. The
  // comparison is case-sensitive: "Replace" matches neither word and ends in the refusal below.
  if (!*mode || **mode == "update") return ImportMode::kUpdate;
  if (**mode == "replace") return ImportMode::kReplace;
  return std::unexpected(
      net::refuse_query(fmt::format("mode: unknown variant `{}`, expected `update` or `replace`", **mode)));
}

// The file name goes between the quotes unescaped, so it must contain no quote or backslash; both
// callers pass fixed names.
net::Response attachment(std::string bytes, std::string_view content_type, std::string_view file_name) {
  net::Response res;
  res.status = net::kHttpOk;
  res.headers.set("content-type", std::string(content_type));
  res.headers.set("content-disposition", fmt::format("attachment; filename=\"{}\"", file_name));
  res.body = std::move(bytes);
  return res;
}

}  // namespace

net::Response export_reply(std::span<const model::TagDef> tags, bool xlsx) {
  if (!xlsx) return attachment(tags::table_io::export_csv(tags), kCsvContentType, "vexa-tags.csv");
  auto book = tags::table_io::export_xlsx(tags);
  // The kind is overwritten because a failed build is a server-side error, whatever kind the
  // writer gave it.
  if (!book) return error_reply(std::move(book.error().with_kind(core::ErrorKind::kInternal)));
  return attachment(std::move(*book), kXlsxContentType, "vexa-tags.xlsx");
}

asio::awaitable<net::Response> export_tags(net::AppState state, net::Request req) {
  const QueryReader query(req);
  auto xlsx = wants_xlsx(query);
  if (!xlsx) co_return std::move(xlsx.error());
  // Loading and encoding both block, so they run together in the pool. The references stay valid
  // because this coroutine is suspended, with its frame intact, until the work ends.
  auto work = [&state, &xlsx]() -> net::Response {
    auto table = project::load_tags(*state.project);
    if (!table) return error_reply(std::move(table.error().with_kind(core::ErrorKind::kInternal)));
    return export_reply(*table, *xlsx);
  };
  co_return co_await state.blocking.run(work);
}

asio::awaitable<net::Response> import_tags(net::AppState state, net::Request req) {
  const QueryReader query(req);
  auto xlsx = wants_xlsx(query);
  if (!xlsx) co_return std::move(xlsx.error());
  auto mode = import_mode(query);
  if (!mode) co_return std::move(mode.error());
  // Read last, after the format and mode are accepted. The bytes are then copied into a string, so
  // the change owns its input across the await.
  auto body = net::read_body(req);
  if (!body) co_return std::move(body.error());
  // Live values and calculated tags follow the new table before the answer
  // leaves; the pass logs its own failures.
  project::change::ImportTable change{std::string(*body), *xlsx, *mode};
  auto imported = co_await follow_up::write(state, std::move(change));
  if (!imported) co_return op_error_reply(imported.error());
  // The mode word comes from the outcome, not from the query, so the answer names the mode the
  // import reports having used.
  const ImportAnswer answer{std::string(tags::table_io::import_mode_word(imported->mode)), imported->added,
                            imported->updated, imported->removed, imported->total};
  co_return json_reply(net::kHttpOk, answer);
}

}  // namespace vexa::server::api
