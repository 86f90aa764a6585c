#pragma once

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"
#include "vexa-server/src/process/config.hpp"

namespace vexa::server::process {

// The start of the console server, `receive` and `import-prototype`: the
// configuration (whose keys it makes the trusted ones of the process), the
// --listen override and the effective data directory, created. Error: "创建数据目录失败：{}" with the system error as cause, or
// the configuration's own error.
core::Result<ServerConfig> prepare_settings(const Cli& cli);

}  // namespace vexa::server::process
