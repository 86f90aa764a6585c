#pragma once

#include <filesystem>

#include "vexa-core/src/error.hpp"

namespace vexa::server::process {

// Creates the data directory with all missing parents (nothing happens when
// it exists). Error: "创建数据目录失败：{}" with the system error as cause.
core::Result<void> create_data_dir(const std::filesystem::path& dir);

}  // namespace vexa::server::process
