#include "vexa-tags/src/xlsx_zip.hpp"

#include <limits>
#include <string>

#include <zip.h>

namespace vexa::tags::xlsx {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

core::Result<ZipPtr> open_archive(std::string_view bytes, int flags) {
  // libzip opens zero bytes as an empty archive; an upload of nothing is no workbook.
  if (bytes.empty()) return std::unexpected(core::Error("文件为空", core::ErrorKind::kInvalid));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(core::Error(text, core::ErrorKind::kInvalid));
  }
  zip_t* z = zip_open_from_source(src, flags | ZIP_RDONLY, &error);
  if (z == nullptr) {
    zip_source_free(src);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(core::Error(text, core::ErrorKind::kInvalid));
  }
  zip_error_fini(&error);
  return ZipPtr(z);
}

core::Result<void> check_entry_count(zip_int64_t count) {
  if (count >= 0 && static_cast<std::uint64_t>(count) <= kMaxEntries) return {};
  return std::unexpected(core::Error(
      "压缩包条目过多（" + std::to_string(count) + " 个，上限 " + std::to_string(kMaxEntries) + " 个）",
      core::ErrorKind::kInvalid));
}

core::Error zip_failure(zip_t* z) { return core::Error(zip_strerror(z), core::ErrorKind::kInvalid); }

class LibzipArchive final : public ZipArchive {
 public:
  LibzipArchive(ZipPtr z, std::uint64_t budget) : zip_(std::move(z)), budget_(budget) {}

  bool contains(std::string_view name) const override {
    return zip_name_locate(zip_.get(), std::string(name).c_str(), 0) >= 0;
  }

  core::Result<void> read(std::string_view name, const std::function<bool(std::string_view)>& sink) override {
    const std::string key(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip_.get(), key.c_str(), 0, &st) != 0) {
      return std::unexpected(core::Error("缺少 " + key, core::ErrorKind::kInvalid));
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_.get(), st.index, 0));
    if (!file) return std::unexpected(zip_failure(zip_.get()));
    std::uint64_t produced = 0;
    char buf[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return std::unexpected(core::Error(zip_file_strerror(file.get()), core::ErrorKind::kInvalid));
      if (n == 0) return {};
      produced += static_cast<std::uint64_t>(n);
      // Declared sizes can be understated; stop at the first byte beyond them.
      if (produced > st.size) {
        return std::unexpected(core::Error(key + " 解压后超过声明的大小", core::ErrorKind::kInvalid));
      }
      if (static_cast<std::uint64_t>(n) > budget_) {
        return std::unexpected(core::Error("解压后的数据超过 64 MB", core::ErrorKind::kInvalid));
      }
      budget_ -= static_cast<std::uint64_t>(n);
      if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) return {};
    }
  }

 private:
  ZipPtr zip_;
  std::uint64_t budget_;
};

}  // namespace

core::Result<std::uint64_t> declared_total(std::string_view bytes) {
  // ZIP_CHECKCONS compares every local file header with the central directory.
  auto z = open_archive(bytes, ZIP_CHECKCONS);
  if (!z) return std::unexpected(z.error());
  const zip_int64_t count = zip_get_num_entries(z->get(), 0);
  if (auto ok = check_entry_count(count); !ok) return std::unexpected(ok.error());
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z->get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return std::unexpected(zip_failure(z->get()));
    }
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
    total = size > room ? std::numeric_limits<std::uint64_t>::max() : total + size;
  }
  return total;
}

core::Result<std::unique_ptr<ZipArchive>> open_zip(std::string_view bytes, std::uint64_t budget) {
  auto z = open_archive(bytes, 0);
  if (!z) return std::unexpected(z.error());
  if (auto ok = check_entry_count(zip_get_num_entries(z->get(), 0)); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<ZipArchive>(std::make_unique<LibzipArchive>(std::move(*z), budget));
}

}  // namespace vexa::tags::xlsx
