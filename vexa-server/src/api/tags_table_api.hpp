#pragma once

#include <span>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-tags/src/table_import.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The tag table as a file: download as CSV or XLSX, upload to merge into or
// replace the table (project::import_tags, which holds the project write
// lock for its read-check-save; the collection pass runs after it). The
// export takes no lock (tags.json is always replaced whole).
namespace vexa::server::api {

inline constexpr std::string_view kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kCsvContentType = "text/csv; charset=utf-8";

// The export answer of `tags` in stored order: the workbook when `xlsx`,
// else the CSV text, as an attachment of fixed name; 500 with the writer's
// message when the workbook cannot be built. Blocks (the workbook writer
// uses a temporary folder).
net::Response export_reply(std::span<const model::TagDef> tags, bool xlsx);

// GET /api/tags/export?format=csv|xlsx.
asio::awaitable<net::Response> export_tags(net::AppState state, net::Request req);
// POST /api/tags/import?format=csv|xlsx&mode=update|replace, the file's
// bytes as the body (any content type).
asio::awaitable<net::Response> import_tags(net::AppState state, net::Request req);

}  // namespace vexa::server::api
