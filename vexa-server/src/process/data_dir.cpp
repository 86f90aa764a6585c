#include "vexa-server/src/process/data_dir.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::process {

core::Result<void> create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) return {};
  core::Error e(fmt::format("创建数据目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal);
  return core::fail(e.caused_by(core::Error::from_system(ec)));
}

}  // namespace vexa::server::process
