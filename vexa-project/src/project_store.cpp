#include "vexa-project/src/project_store.hpp"

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::project {

core::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return core::fail(core::Error::from_system(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return core::fail("内容不是有效的 UTF-8 文本");
  return std::move(*bytes);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

}  // namespace vexa::project
