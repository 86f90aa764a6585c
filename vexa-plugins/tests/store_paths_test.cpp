#include "vexa-plugins/src/store_paths.hpp"

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

TEST(StorePathsTest, TheLayout) {
  const PluginPaths paths = plugin_paths("/srv/orvanta/data");
  EXPECT_EQ(paths.plugins, fs::path("/srv/orvanta/data/plugins"));
  EXPECT_EQ(paths.logs, fs::path("/srv/orvanta/data/logs/plugins"));
  EXPECT_EQ(plugin_dir(paths, "alarm-daily"), fs::path("/srv/orvanta/data/plugins/alarm-daily"));
  EXPECT_EQ(previous_dir(paths, "alarm-daily"), fs::path("/srv/orvanta/data/plugins/.prev/alarm-daily"));
  EXPECT_EQ(trash_dir(paths), fs::path("/srv/orvanta/data/plugins/.trash"));
  EXPECT_EQ(staging_dir(paths), fs::path("/srv/orvanta/data/plugins/.staging"));
  EXPECT_EQ(log_path(paths, "alarm-daily"), fs::path("/srv/orvanta/data/logs/plugins/alarm-daily.log"));
}

class StagingNameTest : public vexa::testing::TempDirTest {};

TEST_F(StagingNameTest, NamesDifferAndNothingIsCreated) {
  const fs::path a = stamped_staging_dir(dir_, "install-demo");
  const fs::path b = stamped_staging_dir(dir_, "install-demo");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir_ / ".staging");
  const std::regex form("install-demo-[0-9]{14}-" + std::to_string(::getpid()) + "-[0-9]+");
  EXPECT_TRUE(std::regex_match(a.filename().string(), form)) << a;
  EXPECT_FALSE(fs::exists(dir_ / ".staging"));
}

}  // namespace
}  // namespace vexa::plugins::store
