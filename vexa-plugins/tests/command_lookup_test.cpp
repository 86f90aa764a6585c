#include "vexa-plugins/src/command_lookup.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

class CommandLookupTest : public vexa::testing::TempDirTest {
 protected:
  fs::path put(const std::string& rel, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "x";
    fs::permissions(dir_ / rel, mode);
    return dir_ / rel;
  }
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
};

TEST_F(CommandLookupTest, SearchPathOfThisSystem) {
  put("a/python3", fs::perms::owner_read);
  const fs::path found = put("b/python3");
  put("c/python3");
  const CommandEnv env{at("a") + ":" + at("b") + ":" + at("c"), ".EXE", false};
  EXPECT_EQ(find_command("python3", env), found);
  EXPECT_EQ(find_command("python3.exe", env), std::nullopt);
  EXPECT_EQ(find_command("python3", CommandEnv{std::nullopt, std::nullopt, false}), std::nullopt);

  vexa::testing::ScopedEnv path("PATH", (at("c") + ":" + at("b")).c_str());
  EXPECT_EQ(find_command("python3"), dir_ / "c" / "python3");
}

TEST_F(CommandLookupTest, SearchPathOfWindows) {
  put("one/node.cmd");
  put("two/python.exe", fs::perms::owner_read);  // no execute bit needed there
  put("three/python.exe");
  put("three/python");
  fs::create_directories(dir_ / "four" / "ruby.exe");
  put("four/ruby.bat");
  put("five;x/tool.com");
  const std::string path =
      at("one") + ";;" + at("two") + ";\"" + at("three") + "\";" + at("four") + ";\"" + at("five;x") + "\"";
  const auto find = [&](std::string_view name, std::optional<std::string> pathext = std::nullopt) {
    return find_command(name, CommandEnv{path, std::move(pathext), true});
  };
  EXPECT_EQ(find("python"), dir_ / "two" / "python.exe");
  EXPECT_EQ(find("node"), dir_ / "one" / "node.cmd");
  EXPECT_EQ(find("ruby"), dir_ / "four" / "ruby.bat");  // a folder named ruby.exe does not count
  EXPECT_EQ(find("tool"), dir_ / "five;x" / "tool.com");
  EXPECT_EQ(find("node", ".EXE;.BAT"), std::nullopt);
  EXPECT_EQ(find("node", ".Cmd"), dir_ / "one" / "node.cmd");
  EXPECT_EQ(find("node", "\xff;.cmd"), dir_ / "one" / "node.cmd");  // not UTF-8: the default list

  // Within one folder the bare name comes first.
  const CommandEnv three{at("three"), std::nullopt, true};
  EXPECT_EQ(find_command("python", three), dir_ / "three" / "python");
}

}  // namespace
}  // namespace vexa::plugins::store
