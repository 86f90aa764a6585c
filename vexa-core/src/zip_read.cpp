#include "vexa-core/src/zip_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <zip.h>

#include "vexa-core/src/read_file.hpp"

namespace vexa::core::zip {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::unexpected<ZipError> fault(ZipFault kind, std::string message) {
  return std::unexpected(ZipError{kind, Error(std::move(message), ErrorKind::kInvalid), 0});
}

std::unexpected<ZipError> damaged(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return fault(ZipFault::kDamaged, std::move(text));
}

class LibzipArchive final : public ZipArchive {
 public:
  LibzipArchive(ZipPtr z, std::uint64_t count, std::uint64_t budget)
      : zip_(std::move(z)), count_(count), limit_(budget), budget_(budget) {}

  std::uint64_t entry_count() const override { return count_; }

  ZipResult<ZipEntry> entry(std::uint64_t index) const override {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0) return fault(ZipFault::kDamaged, zip_strerror(zip_.get()));
    ZipEntry e;
    e.index = index;
    e.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : kMethodStored;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip_.get(), index, 0, &opsys, &attributes) != 0) {
      return fault(ZipFault::kDamaged, zip_strerror(zip_.get()));
    }
    e.opsys = opsys;
    e.external_attributes = attributes;
    return e;
  }

  std::optional<std::uint64_t> find(std::string_view name) const override {
    const zip_int64_t i = zip_name_locate(zip_.get(), std::string(name).c_str(), 0);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }

  ZipResult<void> read(std::uint64_t index, const std::function<bool(std::string_view)>& sink) override {
    auto e = entry(index);
    if (!e) return std::unexpected(std::move(e.error()));
    if (auto ok = check_readable(*e); !ok) return ok;
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_.get(), index, 0));
    if (!file) return fault(ZipFault::kDamaged, zip_strerror(zip_.get()));
    std::uint64_t produced = 0;
    char buf[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return fault(ZipFault::kDamaged, zip_file_strerror(file.get()));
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
  // what the reads may still inflate
  std::uint64_t budget_;
};

ZipResult<std::unique_ptr<ZipArchive>> finish_open(zip_t* z, const ZipOptions& options) {
  ZipPtr zip(z);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return fault(ZipFault::kDamaged, zip_strerror(z));
  const auto n = static_cast<std::uint64_t>(count);
  if (n > options.max_entries) {
    auto e =
        fault(ZipFault::kTooManyEntries, fmt::format("压缩包条目过多（{} 个，上限 {} 个）", n, options.max_entries));
    e.error().entries = n;
    return e;
  }
  return std::make_unique<LibzipArchive>(std::move(zip), n, options.budget);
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
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) return damaged(&error);
  zip_t* z = zip_open_from_source(src, open_flags(options), &error);
  if (z == nullptr) {
    zip_source_free(src);
    return damaged(&error);
  }
  zip_error_fini(&error);
  return finish_open(z, options);
}

ZipResult<std::unique_ptr<ZipArchive>> open_zip_file(const std::filesystem::path& path, const ZipOptions& options) {
  // Non-blocking, so that a FIFO in the archive's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ZipError{ZipFault::kUnopenable, Error::from_errno(errno), 0});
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
  int code = 0;
  zip_t* z = zip_fdopen(fd, open_flags(options), &code);
  if (z == nullptr) {
    ::close(fd);  // zip_fdopen takes the descriptor over only when it succeeds
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return damaged(&error);
  }
  return finish_open(z, options);
}

}  // namespace vexa::core::zip
