#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

namespace vexa::plugins::host {
class PluginHost;
}  // namespace vexa::plugins::host

// The files of a plug-in's own web page, served from the folder that its
// manifest's `ui.entry` names, inside a sandbox of their own.
namespace vexa::server::plugins {

// The policy every page file goes out with: an opaque origin without
// network access, framed only by the server's own pages (one line).
inline constexpr std::string_view kPagePolicy =
    "sandbox allow-scripts allow-forms allow-modals allow-downloads allow-popups; default-src 'none'; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; worker-src blob:; "
    "connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";

// The largest page file served (20 MiB; exactly this size still is).
inline constexpr std::size_t kPageFileLimit = 20 * 1024 * 1024;

// The answer of a refused disabled plug-in's page.
inline constexpr std::string_view kPluginDisabled = "插件已停用";

// The Content-Type of a page file by the text after the last "." of `path`
// (the whole path when it has no "."), in any letter case; texts carry
// their charset. This table is the plug-in pages' own: the embedded web UI
// types its files with web::content_type_of, whose answers differ on
// purpose. Pure; any thread.
std::string_view mime_for_path(std::string_view path);

// One page file: its bytes and its Content-Type (mime_for_path of the
// requested path, not of the file it resolves to).
struct PageFile {
  std::string bytes;
  std::string_view content_type;
};

// The file `path` (the rest of the request path after "ui/"; leading "/"
// dropped, nothing left naming the index file) of plug-in `id`'s page
// folder. Every refusal is kNotFound: a disabled plug-in (tested first)
// with kPluginDisabled as its message, every other one (no such plug-in,
// no page, an unsafe path or one holding a NUL byte, a file that resolves
// outside the page folder or is not a regular file, cannot be read or is
// over kPageFileLimit) with an empty message. Nothing is cached. Blocks on
// the file system (run it on the blocking pool).
core::Result<PageFile> plugin_page_response(const vexa::plugins::host::PluginHost& plugin_host, std::string_view id,
                                            std::string_view path);

}  // namespace vexa::server::plugins
