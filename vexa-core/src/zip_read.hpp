#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The one bounded ZIP reader of the system (tag tables, plug-in packages,
// project and release packages): the listing of an archive's entries and
// reads of their data that stop at the caller's limits. Only stored and
// deflate entries without encryption are read. An archive object is used by
// one thread at a time; reading blocks on the file it was opened over.
namespace vexa::core::zip {

// What went wrong, for callers that answer some faults in their own words.
enum class ZipFault : std::uint8_t {
  kUnopenable,         // the archive's file cannot be opened (the system's error)
  kDamaged,            // not a ZIP archive, a damaged directory, entry or data, a check-sum mismatch
  kTooManyEntries,     // more entries than the caller allows
  kUnsupported,        // an encrypted entry, or a compression other than stored and deflate
  kOverDeclaredSize,   // an entry's data ran past the uncompressed size it declares
  kUnderDeclaredSize,  // an entry's data ended short of the uncompressed size it declares
  kOverBudget,         // the reads of the archive together inflated more than the budget
  kDuplicateName,      // two entries of the central directory record the same name
};

// An error of the reader: its fault and its message (libzip's text for a
// damaged archive, else the reader's own, naming the entry).
struct ZipError {
  ZipFault fault = ZipFault::kDamaged;
  Error error;
  std::uint64_t entries = 0;  // kTooManyEntries: how many entries the archive holds
  // kDamaged: the fault lies in an entry's compressed data or its check sum,
  // found while the data was read, not in the archive's structure or an
  // entry's header.
  bool in_data = false;
  // kDuplicateName: the name recorded twice, as stored.
  std::string name{};
};

template <typename T>
using ZipResult = std::expected<T, ZipError>;

// The caller's bounds, fixed when the archive is opened.
struct ZipOptions {
  std::uint64_t max_entries = 0;  // more entries in the central directory are refused at opening
  std::uint64_t budget = 0;       // inflated bytes of all reads together
  // Compare every entry's local header with the central directory at opening.
  bool check_consistency = false;
};

// The ZIP methods the reader inflates.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
// The creating system whose external attributes carry a Unix mode.
inline constexpr std::uint8_t kOpsysUnix = 3;

// One entry of the central directory, as recorded; nothing here is judged.
struct ZipEntry {
  std::uint64_t index = 0;
  // The name as stored, in UTF-8 (a name not marked as UTF-8 that is not
  // valid UTF-8 is read as CP437). libzip never hands out a NUL byte of a
  // name (it shows a blank, or the name ends there): see name_has_nul.
  std::string name{};
  // The name recorded in the central directory holds a NUL byte.
  bool name_has_nul = false;
  // That recorded name, its bytes as they are (only when name_has_nul).
  std::string recorded_name{};
  std::uint64_t size = 0;  // the declared uncompressed size
  std::uint64_t compressed_size = 0;
  std::uint16_t method = kMethodStored;
  bool encrypted = false;
  std::uint8_t opsys = 0;  // the recorded creating system
  std::uint32_t external_attributes = 0;

  // The name ends with "/" or "\".
  bool is_folder() const;
  // The Unix mode (the upper 16 bits of the external attributes) of an
  // entry made on Unix whose attributes are not 0; none otherwise.
  std::optional<std::uint32_t> unix_mode() const;
  bool is_symlink() const;
  // The name as a message shows it: `name`, or for a recorded name with a
  // NUL that name with each NUL written "\0" (in UTF-8, lossy), since
  // `name` would show it as a blank or end there.
  std::string shown_name() const;
};

// Whether the reader can read `entry`: kUnsupported for an encrypted entry or
// another compression method, naming the entry.
ZipResult<void> check_readable(const ZipEntry& entry);

// An open archive. Every read counts against the one budget of the archive;
// an entry is refused as soon as its data passes its declared size, so no
// sink ever sees a byte beyond it.
class ZipArchive {
 public:
  virtual ~ZipArchive() = default;
  virtual std::uint64_t entry_count() const = 0;
  // The entry at `index` (< entry_count()). Errors: kDamaged.
  virtual ZipResult<ZipEntry> entry(std::uint64_t index) const = 0;
  // The index of the entry of exactly this name, or none.
  virtual std::optional<std::uint64_t> find(std::string_view name) const = 0;
  // Streams the data of entry `index` to `sink` in chunks of at most 64 KiB;
  // a false return from `sink` stops reading (not an error). The check sum is
  // verified at the end of the data. Errors: kUnsupported, kDamaged,
  // kOverDeclaredSize, kUnderDeclaredSize, kOverBudget.
  virtual ZipResult<void> read(std::uint64_t index, const std::function<bool(std::string_view)>& sink) = 0;
};

// Opens the archive held in `bytes`, which the caller keeps alive and
// unchanged for the archive's lifetime. Zero bytes are an empty archive.
// Besides libzip's own checks, the central directory is walked once for the
// names as recorded (name_has_nul); a directory that cannot be walked to
// the number of entries libzip lists is damaged, and one that records a
// name twice is refused (kDuplicateName).
// Errors: kDamaged, kTooManyEntries, kDuplicateName.
ZipResult<std::unique_ptr<ZipArchive>> open_zip(std::string_view bytes, const ZipOptions& options);

// Opens the archive in the file at `path`, which it reads as needed.
// Errors: kUnopenable (the system's error), kDamaged, kTooManyEntries,
// kDuplicateName.
ZipResult<std::unique_ptr<ZipArchive>> open_zip_file(const std::filesystem::path& path, const ZipOptions& options);

// Opens the archive in the regular file open as `fd` (a spooled request
// body that has no name any more), which it reads as needed through a
// duplicate of its own: the caller keeps `fd` and may close it at once. The
// duplicate shares the file offset, which the reads move: positioned reads
// (pread) of `fd` are unaffected, reads at its offset are not safe while
// the archive is open. Errors: as open_zip_file().
ZipResult<std::unique_ptr<ZipArchive>> open_zip_descriptor(int fd, const ZipOptions& options);

}  // namespace vexa::core::zip
