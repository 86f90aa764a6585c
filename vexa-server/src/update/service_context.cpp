#include "vexa-server/src/update/service_context.hpp"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::server::update {

namespace fs = std::filesystem;

namespace {

core::Error refusal(std::string message) { return core::Error(std::move(message), core::ErrorKind::kUnavailable); }

// Creating the file is the test; it is removed at once.
bool can_write_in(const fs::path& folder) {
  const fs::path probe = folder / fmt::format(".vexa-write-test-{}", ::getpid());
  {
    std::ofstream file(probe, std::ios::out | std::ios::trunc);
    if (!file.is_open()) return false;
  }
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

}  // namespace

core::Result<ServiceContext> service_context_of(const std::expected<fs::path, std::error_code>& program,
                                                const std::optional<std::string>& service_name) {
  core::assert_may_block();
  if (!program) {
    return core::fail(refusal("找不到当前程序路径").caused_by(core::Error::from_system(program.error())));
  }
  std::error_code ec;
  fs::path exe = fs::canonical(*program, ec);
  if (ec) exe = *program;
  if (!service_name)
    return core::fail(refusal("不是以 Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务"));
  const fs::path folder = exe.parent_path();
  if (folder.empty()) return core::fail(refusal("找不到程序所在目录"));
  if (!can_write_in(folder)) {
    return core::fail(refusal(fmt::format("没有权限改写 {}，请手动替换程序", core::display_path(folder))));
  }
  return ServiceContext{std::move(exe), *service_name};
}

core::Result<ServiceContext> service_context(const std::optional<std::string>& service_name) {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  std::expected<fs::path, std::error_code> reported = std::move(program);
  if (ec) reported = std::unexpected(ec);
  return service_context_of(reported, service_name);
}

}  // namespace vexa::server::update
