/*
 * Adapts the core ZIP reader to workbooks: parts are found by name and its errors are turned into
 * workbook messages. Both public functions open the bytes through open_archive, which refuses
 * empty input and sets the entry limit; one then sums the declared sizes, the other wraps the
 * archive for reading.
 */
#include "vexa-tags/src/xlsx_zip.hpp"

#include <limits>
#include <string>
#include <utility>

#include "vexa-core/src/zip_read.hpp"

namespace vexa::tags::xlsx {
namespace {

namespace zip = core::zip;

core::Error workbook_error(zip::ZipError e) {
  // The text has 64 MB written into it, whatever budget the caller passed, so a change of that
  // budget needs a change here. Other faults keep the reader's own error.
  if (e.fault == zip::ZipFault::kOverBudget) return core::Error("解压后的数据超过 64 MB", core::ErrorKind::kInvalid);
  return std::move(e.error);
}

core::Result<std::unique_ptr<zip::ZipArchive>> open_archive(std::string_view bytes, std::uint64_t budget,
                                                            bool check_consistency) {
  // libzip opens zero bytes as an empty archive; an upload of nothing is no workbook.
  if (bytes.empty()) return std::unexpected(core::Error("文件为空", core::ErrorKind::kInvalid));
  auto z = zip::open_zip(bytes, {kMaxEntries, budget, check_consistency});
  if (!z) return std::unexpected(workbook_error(std::move(z.error())));
  return std::move(*z);
}

class WorkbookArchive final : public ZipArchive {
 public:
  explicit WorkbookArchive(std::unique_ptr<zip::ZipArchive> z) : zip_(std::move(z)) {}

  bool contains(std::string_view name) const override { return zip_->find(name).has_value(); }

  core::Result<void> read(std::string_view name, const std::function<bool(std::string_view)>& sink) override {
    const std::optional<std::uint64_t> index = zip_->find(name);
    if (!index) return std::unexpected(core::Error("缺少 " + std::string(name), core::ErrorKind::kInvalid));
    // The index comes from the lookup just above, so a missing part is reported by name before the
    // reader is asked for data.
    if (auto r = zip_->read(*index, sink); !r) return std::unexpected(workbook_error(std::move(r.error())));
    return {};
  }

 private:
  std::unique_ptr<zip::ZipArchive> zip_;
};

}  // namespace

// Passes a budget of 0 because only entry records are looked at and no entry is read.
core::Result<std::uint64_t> declared_total(std::string_view bytes) {
  // Every local header is compared with the central directory before the
  // sizes are believed.
  auto z = open_archive(bytes, 0, true);
  if (!z) return std::unexpected(std::move(z.error()));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < (*z)->entry_count(); ++i) {
    auto e = (*z)->entry(i);
    if (!e) return std::unexpected(workbook_error(std::move(e.error())));
    // The room left is computed first, so the sum cannot wrap: with total at the maximum minus 10
    // and an entry of 20, room is 10 and the total becomes the maximum.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
    total = e->size > room ? std::numeric_limits<std::uint64_t>::max() : total + e->size;
  }
  return total;
}

core::Result<std::unique_ptr<ZipArchive>> open_zip(std::string_view bytes, std::uint64_t budget) {
  auto z = open_archive(bytes, budget, false);
  if (!z) return std::unexpected(std::move(z.error()));
  return std::unique_ptr<ZipArchive>(std::make_unique<WorkbookArchive>(std::move(*z)));
}

}  // namespace vexa::tags::xlsx
