#pragma once

#include <span>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-tags/src/table_import.hpp"
#include "vexa-server/src/api/tags_project.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The tag table as a file: download as CSV or XLSX, upload to merge into or
// replace the table. The import holds the project write lock from its first
// read until the answer is built, collection pass included; the export takes
// no lock (tags.json is always replaced whole).
namespace vexa::server::api {

inline constexpr std::string_view kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kCsvContentType = "text/csv; charset=utf-8";

// The export answer of `tags` in stored order: the workbook when `xlsx`,
// else the CSV text, as an attachment of fixed name; 500 with the writer's
// message when the workbook cannot be built. Blocks (the workbook writer
// uses a temporary folder).
Response export_reply(std::span<const model::TagDef> tags, bool xlsx);

// The import of `bytes` into `project` as loaded: the reader's row errors
// as 400 "导入校验未通过，共 {} 处错误" with `row_errors`, else tags.json
// replaced by the new table and 200 {mode, added, updated, removed, total}.
// Formulas of the new table may read the runtime's System_* tags. Only
// tags.json is ever written. Blocks.
Response import_table(const AppState& state, std::string_view bytes, bool xlsx, tags::table_io::ImportMode mode,
                      const tags_api::TagProject& project);

// GET /api/tags/export?format=csv|xlsx.
asio::awaitable<Response> export_tags(AppState state, Request req);
// POST /api/tags/import?format=csv|xlsx&mode=update|replace, the file's
// bytes as the body (any content type).
asio::awaitable<Response> import_tags(AppState state, Request req);

}  // namespace vexa::server::api
