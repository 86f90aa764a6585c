#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_source.hpp"

// The entries of a plug-in source's `index.json`, as the catalogue offers
// them for download. Plain values; any thread.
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

}  // namespace vexa::plugins::registry
