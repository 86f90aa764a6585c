#pragma once

#include <filesystem>
#include <memory>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The project export download of the backup family.
namespace vexa::server::api {

// The size of each read of the package while it is sent.
inline constexpr std::size_t kExportPieceSize = 64 * 1024;

// The body of a package file open as `fd`, which it takes over: one read of
// up to kExportPieceSize bytes on `blocking` per piece; its finish closes
// the file and deletes `path`.
std::shared_ptr<net::PieceSource> package_stream(core::BlockingPool blocking, std::filesystem::path path, int fd);

// GET /api/project/export?with_data=: the export package (with the
// databases when with_data is 1) as an attachment, read in 64 KiB pieces on
// the blocking pool and deleted once the answer is over, sent or broken
// off. Open to every caller; a caller on another machine gets collect.json
// with the gateway passwords masked.
asio::awaitable<net::Response> export_project(net::AppState state, net::Request req);

}  // namespace vexa::server::api
