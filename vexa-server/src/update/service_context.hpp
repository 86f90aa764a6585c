#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "vexa-core/src/error.hpp"

// Whether this process can replace its own program and restart the service
// it runs as, and under which names.
namespace vexa::server::update {

struct ServiceContext {
  std::filesystem::path exe;  // canonical when it resolves, else as the system gave it
  std::string service_name;   // the service `service run` was started as
};

// The context of this process: the program from /proc/self/exe and
// `service_name`, the name in the service record of `service run` (none in a
// console start; the process layer reads the record and hands it down).
// Creates and deletes a test file in the program's folder. Blocking: the
// blocking pool or start-up, never an I/O thread.
core::Result<ServiceContext> service_context(const std::optional<std::string>& service_name);

// The same check over given facts: `program` as the system reported it (or
// its failure) and the service name (none: not started as a service). In
// this order: "找不到当前程序路径" (the system's error as its cause); "不是以
// Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务"; "找不到
// 程序所在目录"; "没有权限改写 {folder}，请手动替换程序" when the file
// ".vexa-write-test-<pid>" cannot be created in the program's folder (it is
// deleted again at once; a failed deletion is ignored). Kind kUnavailable.
core::Result<ServiceContext> service_context_of(const std::expected<std::filesystem::path, std::error_code>& program,
                                                const std::optional<std::string>& service_name);

}  // namespace vexa::server::update
