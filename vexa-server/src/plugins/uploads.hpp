#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/request_readers.hpp"

// The folder of plug-in packages sent from the browser: their stored names,
// the zip signature test and the pruning of old uploads. The file functions
// block on the file system.
namespace vexa::server::plugins {

// How much of the sender's file name is kept.
inline constexpr std::size_t kUploadNameChars = 60;

// The stored name's tail from the sender's `x-file-name`: "plugin.zip" when
// absent or not visible ASCII (tabs allowed); else its first
// kUploadNameChars characters with every byte other than an ASCII letter,
// digit, '-', '.' or '_' replaced by '_', and ".zip" appended unless it ends
// so exactly. Pure.
std::string upload_file_name(std::optional<std::string_view> header);

// Whether a body of `size` bytes starting with `head` may be a zip: at least
// 4 bytes, the first two "PK". Pure.
bool has_zip_signature(std::string_view head, std::uint64_t size);

// Creates `dir` and writes `body` into `dir`/"<local stamp %Y%m%d%H%M%S>-<name>",
// replacing a file of that name; the stored path. Errors (kInternal): the
// folder that cannot be made, the file that cannot be written or a body that
// cannot be read, each with the system's text as cause.
core::Result<std::filesystem::path> store_upload(const std::filesystem::path& dir, const net::BodySource& body,
                                                 std::string_view name, std::chrono::system_clock::time_point now);

}  // namespace vexa::server::plugins
