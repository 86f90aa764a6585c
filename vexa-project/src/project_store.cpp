/*
 * Resolves project paths and wraps basic file work, reporting system errors as core results or a
 * plain false. One process-wide counter is shared by read_utf8_file and by code that reads project
 * files itself and calls count_file_read().
 */
#include "vexa-project/src/project_store.hpp"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::project {

namespace {
std::atomic<std::uint64_t> g_files_read{0};
}  // namespace

std::filesystem::path project_folder(const std::filesystem::path& data_dir) { return data_dir / "project"; }

std::filesystem::path collect_file_path(const std::filesystem::path& data_dir) {
  return project_folder(data_dir) / kCollectFile;
}

// Relaxed order is enough for a total: no concurrent increment is lost, but the number orders no
// other memory.
std::uint64_t files_read() { return g_files_read.load(std::memory_order_relaxed); }

void count_file_read() { g_files_read.fetch_add(1, std::memory_order_relaxed); }

core::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  core::assert_may_block();
  // Counted before the read, so a failed attempt counts too.
  count_file_read();
  auto bytes = core::read_file(path);
  if (!bytes) return core::fail(core::Error::from_system(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return core::fail("内容不是有效的 UTF-8 文本", core::ErrorKind::kInternal);
  return std::move(*bytes);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  // This overload reports through `ec` instead of throwing; a missing path or a failed lookup
  // gives false.
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

core::Result<void> create_folder(const std::filesystem::path& dir, std::string_view failed) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) return {};
  core::Error cause = core::Error::from_system(ec);
  // Without a prefix the system's error keeps its own kind; with one it becomes the cause of a
  // kInternal error.
  if (failed.empty()) return core::fail(std::move(cause));
  core::Error e(fmt::format("{}{}", failed, core::display_path(dir)), core::ErrorKind::kInternal);
  return core::fail(std::move(e.caused_by(cause)));
}

}  // namespace vexa::project
