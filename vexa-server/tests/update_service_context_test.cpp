/*
 * Checks how service_context_of turns a program path and an optional service name into a context
 * or an error message. The cases cover a missing service name, a folder that can be written, one
 * that cannot, and paths that are unknown or have no folder.
 */
#include "vexa-server/src/update/service_context.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConsole = "不是以 Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务";

class ServiceContextTest : public vexa::testing::TempDirTest {
 protected:
  // The pid is that of the test itself, because the checked code runs in this process. Looking for
  // this name afterwards shows whether a write test left its file behind.
  fs::path probe(const fs::path& folder) const { return folder / fmt::format(".vexa-write-test-{}", ::getpid()); }
};

TEST_F(ServiceContextTest, AConsoleStartCannotUpdateItself) {
  // Even from a folder it may write.
  auto context = service_context_of(dir_ / "orvanta", std::nullopt);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().full(), kConsole);
  EXPECT_EQ(service_context(std::nullopt).error().full(), kConsole);
}

TEST_F(ServiceContextTest, AServiceInAWritableFolderCan) {
  std::ofstream(dir_ / "orvanta") << "program";
  fs::create_symlink(dir_ / "orvanta", dir_ / "link");
  auto context = service_context_of(dir_ / "link", "Orvanta");
  ASSERT_TRUE(context.has_value()) << context.error().full();
  // The context holds the link's target, so an update would replace the real program and not the
  // link.
  EXPECT_EQ(context->exe, fs::canonical(dir_ / "orvanta"));
  EXPECT_EQ(context->service_name, "Orvanta");
  EXPECT_FALSE(fs::exists(probe(dir_)));
  // A path that does not resolve stays as the system gave it.
  EXPECT_EQ(service_context_of(dir_ / "gone", "Orvanta")->exe, dir_ / "gone");
}

TEST_F(ServiceContextTest, AnUnwritableFolderIsNamed) {
  // Not even root creates files in /proc.
  auto context = service_context_of(fs::path("/proc/orvanta"), "Orvanta");
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().full(), "没有权限改写 /proc，请手动替换程序");
  EXPECT_FALSE(fs::exists(probe("/proc")));
}

TEST_F(ServiceContextTest, OtherFailuresInOrder) {
  auto no_program = service_context_of(std::unexpected(std::make_error_code(std::errc::permission_denied)), "Orvanta");
  ASSERT_FALSE(no_program.has_value());
  EXPECT_EQ(no_program.error().message(), "找不到当前程序路径");
  EXPECT_EQ(no_program.error().causes().size(), 1u);
  // A bare file name has an empty parent path, so there is no folder to examine.
  EXPECT_EQ(service_context_of(fs::path("no-such-program-here"), "Orvanta").error().message(), "找不到程序所在目录");
}

}  // namespace
}  // namespace vexa::server::update
