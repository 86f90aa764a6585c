#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The workbook's view of the system's ZIP reader (vexa-core/src/zip_read.hpp):
// archives held in memory, their parts found by name, with the workbook's
// limits and messages. Not thread-safe; one thread at a time per archive.
namespace vexa::tags::xlsx {

inline constexpr std::uint64_t kMaxEntries = 10000;

// The sum of the declared uncompressed sizes of all entries of the archive in
// `bytes` (saturating at the largest 64-bit value), from the central
// directory after checking that every entry's local header is readable;
// nothing is decompressed. The error carries libzip's description.
core::Result<std::uint64_t> declared_total(std::string_view bytes);

// An archive over a view of bytes the caller keeps alive. Every read counts
// against a budget of inflated bytes shared by all reads, and an entry that
// inflates beyond its declared size is refused.
class ZipArchive {
 public:
  virtual ~ZipArchive() = default;
  // Whether an entry of this exact name exists.
  virtual bool contains(std::string_view name) const = 0;
  // Streams entry `name` to `sink` in chunks; a false return from `sink`
  // stops reading (not an error). Errors: missing entry, corrupt data,
  // budget or declared size exceeded.
  virtual core::Result<void> read(std::string_view name, const std::function<bool(std::string_view)>& sink) = 0;
};

// Opens `bytes` (borrowed for the archive's lifetime); refuses archives with
// more than kMaxEntries entries. `budget` bounds the inflated bytes of all
// reads together.
core::Result<std::unique_ptr<ZipArchive>> open_zip(std::string_view bytes, std::uint64_t budget);

}  // namespace vexa::tags::xlsx
