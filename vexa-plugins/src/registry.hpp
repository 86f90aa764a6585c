#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_source.hpp"

// A plug-in source's `index.json`: the list of packages that the catalogue
// offers for download, read and judged. Plain values and pure functions; any
// thread.
namespace vexa::plugins::registry {

namespace json = core::json;

// The SHA-256 of bytes as 64 lower-case hexadecimal digits: what an entry's
// `sha256` holds of its package.
using core::sha256_hex;

// One offered plug-in. No member is required; texts are taken as written
// and judged afterwards, entry by entry.
struct IndexEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::optional<std::string> min_app_version;
  std::optional<std::string> icon_url;  // absolute, or relative to the index address
  std::string zip_url;                  // absolute, or relative to the index address
  std::string sha256;                   // of the package file, 64 hexadecimal digits
  std::uint64_t size = 0;               // of the package file, in bytes
  bool has_ui = false;

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// An object whose undeclared keys are skipped (a newer index may add some),
// or an array of the members in declared order, missing trailing ones
// defaulted. Null is accepted only for the four optional texts.
const json::RecordOf<IndexEntry>& json_record(std::type_identity<IndexEntry>);

// Reads the value of `plugins` at the source's position: a JSON array of
// entries, in document order. Any error fails the whole index; in text it
// carries its position.
json::ReadResult<std::vector<IndexEntry>> read_index_entry(json::Source& src);

// The newest index format this program reads.
inline constexpr std::uint32_t kIndexSchema = 1;
// The largest package an entry may announce (100 MiB).
inline constexpr std::uint64_t kMaxPackageBytes = 104'857'600;

// A whole `index.json`. Every member may be absent; undeclared keys are
// skipped; a member of the wrong type or given twice, anywhere, fails the
// whole index.
struct IndexFile {
  std::uint32_t schema = 0;  // the format version; 0 when not given
  std::optional<std::string> name;
  std::optional<std::string> updated_at;  // free-form
  std::vector<IndexEntry> plugins;        // read by read_index_entry()

  friend bool operator==(const IndexFile&, const IndexFile&) = default;
};

const json::RecordOf<IndexFile>& json_record(std::type_identity<IndexFile>);

// The index in `bytes`: one JSON object, white space after it allowed.
// Entries are not judged here. Errors (kInvalid):
// "清单不是合法的 index.json：{}" with the reader's description and position;
// "清单格式版本是 {}，本体只认 1；先升级本体" for a schema above 1 (a missing
// schema, 0, is read as the first format).
core::Result<IndexFile> parse_index(std::string_view bytes);

// Whether an entry can be offered: none when it can, else the first reason:
// "id 不合规", "缺 name / version" (blank after trimming), "缺 zip_url",
// "sha256 要是 64 位十六进制" (exactly 64 hexadecimal digits of either case,
// untrimmed), "压缩包超过 100 MB" (above kMaxPackageBytes).
std::optional<std::string> check_index_entry(const IndexEntry& entry);

}  // namespace vexa::plugins::registry
