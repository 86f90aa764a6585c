/*
 * Stores the accepted nonces as one JSON file in the data directory, mapping the two structs
 * through their json_record functions. Loading treats trouble as an empty list, while saving
 * reports it.
 */
#include "vexa-server/src/push/nonce_file.hpp"

#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::server::push {

namespace json = core::json;

// The tag argument carries only the type and selects the overload. The record is built on the
// first call and shared afterwards, so returning a reference is valid.
const json::RecordOf<UsedNonce>& json_record(std::type_identity<UsedNonce>) {
  static const auto r = json::Record::of<UsedNonce>("UsedNonce", {
                                                                     json::required<&UsedNonce::nonce>("nonce"),
                                                                     json::required<&UsedNonce::at>("at"),
                                                                 });
  return r;
}

const json::RecordOf<UsedNoncesFile>& json_record(std::type_identity<UsedNoncesFile>) {
  static const auto r =
      json::Record::of<UsedNoncesFile>("UsedNoncesFile", {
                                                             json::field<&UsedNoncesFile::nonces>("nonces"),
                                                         });
  return r;
}

std::vector<UsedNonce> load_used_nonces(const std::filesystem::path& data_dir) {
  auto bytes = core::read_file(data_dir / kNonceFile);
  // A missing file, an unreadable one, invalid UTF-8 and text that does not fit the record all
  // give an empty list. The caller cannot tell them apart, and its next save replaces the file.
  if (!bytes || !core::is_valid_utf8(*bytes)) return {};
  auto read = json::read_text<UsedNoncesFile>(*bytes);
  if (!read) return {};
  return std::move(read->nonces);
}

core::Result<void> save_used_nonces(const std::filesystem::path& data_dir, const std::vector<UsedNonce>& nonces) {
  const std::filesystem::path path = data_dir / kNonceFile;
  // The whole list is written each time, not appended, so the caller must pass the older nonces it
  // still wants kept.
  auto written = core::write_atomic(path, json::to_file_text(UsedNoncesFile{nonces}), true);
  if (!written) {
    return core::fail(core::Error(fmt::format("写入 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(written.error()));
  }
  return {};
}

}  // namespace vexa::server::push
