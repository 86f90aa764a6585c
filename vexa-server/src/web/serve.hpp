#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/web/embedded.hpp"

namespace vexa::server::web {

// The cache header of every HTML answer.
inline constexpr std::string_view kNoStore = "no-store, no-cache, must-revalidate";

// The answer to a request for `target` (the request target as received;
// only its path counts) from the embedded files, for every method: the
// file with its content type (HTML with kNoStore); for a path that names
// no file and whose last segment has no '.', index.html as
// "text/html; charset=utf-8" with kNoStore; else 404 without body. A path
// with a bad percent escape, invalid UTF-8, a backslash or a ".." segment
// is 400 without body. The second form serves from `table` (sorted as
// embedded_files()). Pure; any thread.
net::Response serve_embedded(std::string_view target);
net::Response serve_embedded(std::string_view target, std::span<const EmbeddedAsset> table);

// The router fallback form of serve_embedded.
asio::awaitable<net::Response> serve_embedded_handler(net::Request req);

// The decoded site path of a request target without its leading slashes
// (see serve_embedded), or nullopt for a bad path.
std::optional<std::string> site_path(std::string_view target);

// The content type of a file path by its extension, "application/octet-stream"
// when it has none or an unknown one.
std::string_view content_type_of(std::string_view path);

}  // namespace vexa::server::web
