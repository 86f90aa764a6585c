#include "vexa-core/src/zip_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/zip_library.hpp"

namespace vexa::core::zip {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_calls().zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_calls().zip_fclose(f); }
};

std::unexpected<ZipError> fault(ZipFault kind, std::string message) {
  return std::unexpected(ZipError{kind, Error(std::move(message), ErrorKind::kInvalid), 0});
}

std::unexpected<ZipError> damaged(zip_error_t* error) {
  std::string text = zip_calls().zip_error_strerror(error);
  zip_calls().zip_error_fini(error);
  return fault(ZipFault::kDamaged, std::move(text));
}

// Reads `n` bytes at `offset` of the archive into `out`; false when the
// archive is shorter.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, char* out)>;

std::uint64_t little_endian(const char* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kDirectoryRecord = 46;
constexpr std::size_t kMaxComment = 0xffff;

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
};

// Where the end record at `at` puts the central directory (the ZIP64 end
// record's figures where the classic fields are saturated).
std::optional<DirectoryPlace> directory_place(std::uint64_t at, const ReadAt& read_at) {
  char end[kEndRecord];
  if (!read_at(at, kEndRecord, end)) return std::nullopt;
  DirectoryPlace place{little_endian(end + 16, 4), little_endian(end + 10, 2)};
  if (place.offset != 0xffffffff && place.entries != 0xffff) return place;
  char locator[kZip64Locator];
  if (at < kZip64Locator || !read_at(at - kZip64Locator, kZip64Locator, locator) ||
      std::string_view(locator, 4) != std::string_view("PK\x06\x07", 4)) {
    return std::nullopt;
  }
  char record[kZip64EndRecord];
  if (!read_at(little_endian(locator + 8, 8), kZip64EndRecord, record) ||
      std::string_view(record, 4) != std::string_view("PK\x06\x06", 4)) {
    return std::nullopt;
  }
  return DirectoryPlace{little_endian(record + 48, 8), little_endian(record + 32, 8)};
}

// What the walk of the central directory found in the names as recorded.
struct RecordedNames {
  std::vector<bool> nul;                                     // by index: the name holds a NUL byte
  std::unordered_map<std::uint64_t, std::string> nul_named;  // those names by index, as recorded
  // The first name recorded a second time: two entries of one name would
  // let the reader and a later unpacking see different data under it.
  std::optional<std::string> duplicate;
};

// The names of the records of the central directory at `place`; none when
// the records cannot be walked.
std::optional<RecordedNames> walk_names(const DirectoryPlace& place, std::uint64_t expected, const ReadAt& read_at) {
  if (place.entries != expected) return std::nullopt;
  RecordedNames out;
  out.nul.reserve(static_cast<std::size_t>(expected));
  std::unordered_set<std::string> seen;
  std::uint64_t at = place.offset;
  std::string name;
  for (std::uint64_t i = 0; i < expected; ++i) {
    char record[kDirectoryRecord];
    if (!read_at(at, kDirectoryRecord, record) || std::string_view(record, 4) != std::string_view("PK\x01\x02", 4)) {
      return std::nullopt;
    }
    const std::uint64_t name_size = little_endian(record + 28, 2);
    name.resize(static_cast<std::size_t>(name_size));
    if (!read_at(at + kDirectoryRecord, name.size(), name.data())) return std::nullopt;
    out.nul.push_back(name.find('\0') != std::string::npos);
    if (out.nul.back()) out.nul_named.emplace(i, name);
    if (!seen.insert(name).second && !out.duplicate) out.duplicate = name;
    at += kDirectoryRecord + name_size + little_endian(record + 30, 2) + little_endian(record + 32, 2);
  }
  return out;
}

// The names of an archive of `size` bytes with `expected` entries, from the
// last end record whose directory walks to that count.
std::optional<RecordedNames> recorded_names(std::uint64_t size, std::uint64_t expected, const ReadAt& read_at) {
  if (size < kEndRecord) return expected == 0 ? std::optional<RecordedNames>(RecordedNames{}) : std::nullopt;
  const std::uint64_t lowest = size - kEndRecord > kMaxComment ? size - kEndRecord - kMaxComment : 0;
  std::string tail(static_cast<std::size_t>(size - lowest), '\0');
  if (!read_at(lowest, tail.size(), tail.data())) return std::nullopt;
  for (std::size_t i = tail.size() - kEndRecord + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06", 4) != 0) continue;
    const auto place = directory_place(lowest + i, read_at);
    if (!place) continue;
    if (auto names = walk_names(*place, expected, read_at)) return names;
  }
  return std::nullopt;
}

// libzip reads an entry's local header at the entry's first read: a fault
// then, before any byte came, lies in that header unless its code names the
// data (a check sum, the compressed stream, data that ends early).
bool is_data_fault(int code) {
  return code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_INCONS ||
         code == ZIP_ER_EOF;
}

class LibzipArchive final : public ZipArchive {
 public:
  LibzipArchive(ZipPtr z, std::uint64_t count, std::uint64_t budget, RecordedNames names)
      : zip_(std::move(z)), count_(count), limit_(budget), names_(std::move(names)), budget_(budget) {}

  std::uint64_t entry_count() const override { return count_; }

  ZipResult<ZipEntry> entry(std::uint64_t index) const override {
    zip_stat_t st;
    zip_calls().zip_stat_init(&st);
    if (zip_calls().zip_stat_index(zip_.get(), index, 0, &st) != 0)
      return fault(ZipFault::kDamaged, zip_calls().zip_strerror(zip_.get()));
    ZipEntry e;
    e.index = index;
    e.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : kMethodStored;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_calls().zip_file_get_external_attributes(zip_.get(), index, 0, &opsys, &attributes) != 0) {
      return fault(ZipFault::kDamaged, zip_calls().zip_strerror(zip_.get()));
    }
    e.opsys = opsys;
    e.external_attributes = attributes;
    e.name_has_nul = index < names_.nul.size() && names_.nul[static_cast<std::size_t>(index)];
    if (e.name_has_nul) e.recorded_name = names_.nul_named.at(index);
    return e;
  }

  std::optional<std::uint64_t> find(std::string_view name) const override {
    const zip_int64_t i = zip_calls().zip_name_locate(zip_.get(), std::string(name).c_str(), 0);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }

  ZipResult<void> read(std::uint64_t index, const std::function<bool(std::string_view)>& sink) override {
    auto e = entry(index);
    if (!e) return std::unexpected(std::move(e.error()));
    if (auto ok = check_readable(*e); !ok) return ok;
    std::unique_ptr<zip_file_t, FileCloser> file(zip_calls().zip_fopen_index(zip_.get(), index, 0));
    if (!file) return fault(ZipFault::kDamaged, zip_calls().zip_strerror(zip_.get()));
    std::uint64_t produced = 0;
    char buf[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_calls().zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) {
        // libzip calls data that ends before the declared size inconsistent.
        const int code = zip_calls().zip_error_code_zip(zip_calls().zip_file_get_error(file.get()));
        if (code == ZIP_ER_INCONS && produced < e->size) {
          return fault(ZipFault::kUnderDeclaredSize, e->name + " 解压后不足声明的大小");
        }
        auto damaged = fault(ZipFault::kDamaged, zip_calls().zip_file_strerror(file.get()));
        damaged.error().in_data = produced > 0 || is_data_fault(code);
        return damaged;
      }
      if (n == 0) return {};
      const auto got = static_cast<std::uint64_t>(n);
      produced += got;
      // Declared sizes can be understated; stop at the first chunk beyond them.
      if (produced > e->size) return fault(ZipFault::kOverDeclaredSize, e->name + " 解压后超过声明的大小");
      if (got > budget_) return fault(ZipFault::kOverBudget, fmt::format("解压后的数据超过上限（{} 字节）", limit_));
      budget_ -= got;
      if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) return {};
    }
  }

 private:
  // constant after construction
  ZipPtr zip_;
  std::uint64_t count_;
  std::uint64_t limit_;
  RecordedNames names_;  // by index
  // what the reads may still inflate
  std::uint64_t budget_;
};

ZipResult<std::unique_ptr<ZipArchive>> finish_open(zip_t* z, const ZipOptions& options, std::uint64_t size,
                                                   const ReadAt& read_at) {
  ZipPtr zip(z);
  const zip_int64_t count = zip_calls().zip_get_num_entries(z, 0);
  if (count < 0) return fault(ZipFault::kDamaged, zip_calls().zip_strerror(z));
  const auto n = static_cast<std::uint64_t>(count);
  if (n > options.max_entries) {
    auto e =
        fault(ZipFault::kTooManyEntries, fmt::format("压缩包条目过多（{} 个，上限 {} 个）", n, options.max_entries));
    e.error().entries = n;
    return e;
  }
  auto names = recorded_names(size, n, read_at);
  if (!names) return fault(ZipFault::kDamaged, "压缩包的中央目录和条目数对不上");
  if (names->duplicate) {
    auto e = fault(ZipFault::kDuplicateName,
                   fmt::format("压缩包里有重名的条目：{}", core::to_utf8_lossy(*names->duplicate)));
    e.error().name = std::move(*names->duplicate);
    return e;
  }
  return std::make_unique<LibzipArchive>(std::move(zip), n, options.budget, std::move(*names));
}

int open_flags(const ZipOptions& options) { return ZIP_RDONLY | (options.check_consistency ? ZIP_CHECKCONS : 0); }

}  // namespace

bool ZipEntry::is_folder() const { return name.ends_with('/') || name.ends_with('\\'); }

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if (opsys != kOpsysUnix || external_attributes == 0) return std::nullopt;
  return external_attributes >> 16;
}

bool ZipEntry::is_symlink() const {
  const std::optional<std::uint32_t> mode = unix_mode();
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

std::string ZipEntry::shown_name() const {
  if (!name_has_nul) return name;
  std::string escaped;
  for (const char c : recorded_name) {
    if (c == '\0') escaped += "\\0";
    else escaped += c;
  }
  return core::to_utf8_lossy(escaped);
}

ZipResult<void> check_readable(const ZipEntry& entry) {
  if (entry.encrypted)
    return fault(ZipFault::kUnsupported, fmt::format("压缩包里有加密的条目，读不了：{}", entry.name));
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return fault(ZipFault::kUnsupported, fmt::format("压缩包里有不支持的压缩方式（{}）：{}", entry.method, entry.name));
  }
  return {};
}

ZipResult<std::unique_ptr<ZipArchive>> open_zip(std::string_view bytes, const ZipOptions& options) {
  zip_error_t error;
  zip_calls().zip_error_init(&error);
  zip_source_t* src = zip_calls().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) return damaged(&error);
  zip_t* z = zip_calls().zip_open_from_source(src, open_flags(options), &error);
  if (z == nullptr) {
    zip_calls().zip_source_free(src);
    return damaged(&error);
  }
  zip_calls().zip_error_fini(&error);
  auto read_at = [bytes](std::uint64_t offset, std::size_t n, char* out) {
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, n);
    return true;
  };
  return finish_open(z, options, bytes.size(), read_at);
}

namespace {

// Opens the archive in the file open as `fd`, which it takes over (closed
// on every path).
ZipResult<std::unique_ptr<ZipArchive>> open_owned_descriptor(int fd, const ZipOptions& options) {
  struct stat st {};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) {
    ec = std::error_code(errno, std::generic_category());
  } else if (!S_ISREG(st.st_mode)) {
    ec = not_regular_file_error();
  }
  if (ec) {
    ::close(fd);
    return std::unexpected(ZipError{ZipFault::kUnopenable, Error::from_system(ec), 0});
  }
  // The names are read through a descriptor of our own: libzip owns `fd`
  // once it opened the archive.
  const int names_fd = ::dup(fd);
  if (names_fd < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(ZipError{ZipFault::kUnopenable, Error::from_errno(err), 0});
  }
  struct NamesFd {
    int fd;
    ~NamesFd() { ::close(fd); }
  } names{names_fd};
  int code = 0;
  zip_t* z = zip_calls().zip_fdopen(fd, open_flags(options), &code);
  if (z == nullptr) {
    ::close(fd);  // zip_fdopen takes the descriptor over only when it succeeds
    zip_error_t error;
    zip_calls().zip_error_init_with_code(&error, code);
    return damaged(&error);
  }
  auto read_at = [&names](std::uint64_t offset, std::size_t n, char* out) {
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::pread(names.fd, out + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  return finish_open(z, options, static_cast<std::uint64_t>(st.st_size), read_at);
}

}  // namespace

ZipResult<std::unique_ptr<ZipArchive>> open_zip_file(const std::filesystem::path& path, const ZipOptions& options) {
  // Non-blocking, so that a FIFO in the archive's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ZipError{ZipFault::kUnopenable, Error::from_errno(errno), 0});
  return open_owned_descriptor(fd, options);
}

ZipResult<std::unique_ptr<ZipArchive>> open_zip_descriptor(int fd, const ZipOptions& options) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(ZipError{ZipFault::kUnopenable, Error::from_errno(errno), 0});
  return open_owned_descriptor(own, options);
}

}  // namespace vexa::core::zip
