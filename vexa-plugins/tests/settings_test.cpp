#include "vexa-plugins/src/settings.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_ / "data");
  }
  fs::path file() const { return paths_.plugins / ".settings.json"; }
  void write_file(std::string_view text) { testing::put(file(), text); }
  // The files of the plug-ins folder whose names begin with `prefix`.
  std::vector<fs::path> files_starting(std::string_view prefix) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(paths_.plugins)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
  }

  PluginPaths paths_;
};

constexpr std::string_view kOneEntry = R"({
  "plugins": {
    "a1": {
      "enabled": true,
      "tools": {},
      "data_access": [],
      "installed_at": "",
      "source": ""
    }
  }
})";

TEST_F(SettingsTest, NoFileIsAnEmptyTable) {
  EXPECT_EQ(load_settings(paths_), Settings{});
  ASSERT_TRUE(save_settings(paths_, Settings{}).has_value());
  EXPECT_EQ(read(file()), "{\n  \"plugins\": {}\n}");
}

TEST_F(SettingsTest, EntriesReadWithDefaultsAndSaveWithAllMembers) {
  write_file(R"({"plugins": {"a1": {}}})");
  Settings s = load_settings(paths_);
  ASSERT_EQ(s.plugins.size(), 1u);
  EXPECT_EQ(s.plugins.at("a1"), PluginSetting{});
  ASSERT_TRUE(save_settings(paths_, s).has_value());
  EXPECT_EQ(read(file()), kOneEntry);
  EXPECT_FALSE(fs::exists(paths_.plugins / ".settings.json.tmp"));
}

TEST_F(SettingsTest, FilesThatRead) {
  struct Case {
    std::string text;
    Settings expected;
  };
  PluginSetting off;
  off.enabled = false;
  PluginSetting lending;
  lending.tools = {{"list_jobs", true}, {"read_log", false}};
  const Case cases[] = {
      {"{}", {}},
      {R"({"plugins": {}, "x": 1})", {}},
      {R"([{"demo": {}}])", {{{"demo", {}}}}},
      {R"({"plugins": {"demo": {"enabled": false, "color": "red"}}})", {{{"demo", off}}}},
      {R"({"plugins": {"demo": [false]}})", {{{"demo", off}}}},
      {R"({"plugins": {"demo": {"tools": {"read_log": true, "list_jobs": true, "read_log": false}}}})",
       {{{"demo", lending}}}},
      {R"({"plugins": {"demo": {"enabled": false}, "demo": {}}})", {{{"demo", {}}}}},
  };
  for (const Case& c : cases) {
    write_file(c.text);
    EXPECT_EQ(load_settings(paths_), c.expected) << c.text;
  }
}

TEST_F(SettingsTest, ABadFileReadsAsEmptyIsLoggedOnceAndKeptAside) {
  const std::string bad[] = {
      R"({"plugins": {"demo": {"enabled": null}}})",
      R"({"plugins": {"demo": {"enabled": true, "enabled": false}}})",
      R"({"plugins": {}} trailing)",
      R"({"plugins": {"demo": {"tools": {"read_log": "no"}}}})",
      R"({"plugins": {}, "plugins": {}})",
  };
  for (const std::string& text : bad) {
    fs::remove_all(paths_.plugins);
    write_file(text);
    core::log::ScopedCapture log;
    EXPECT_EQ(load_settings(paths_), Settings{}) << text;
    EXPECT_EQ(load_settings(paths_), Settings{}) << text;
    std::size_t warnings = 0;
    for (const auto& e : log.events()) warnings += e.level == core::log::Level::kWarn;
    EXPECT_EQ(warnings, 1u) << text;

    ASSERT_TRUE(save_settings(paths_, Settings{}).has_value());
    const std::vector<fs::path> kept = files_starting(".settings.json.bad-");
    ASSERT_EQ(kept.size(), 1u) << text;
    EXPECT_EQ(read(kept[0]), text);
    EXPECT_EQ(read(file()), "{\n  \"plugins\": {}\n}");
  }
}

TEST_F(SettingsTest, IdsAreWrittenInByteOrder) {
  Settings s;
  s.plugins["b-tool"] = {};
  s.plugins["a-tool"] = {};
  ASSERT_TRUE(save_settings(paths_, s).has_value());
  const std::string text = read(file());
  EXPECT_LT(text.find("\"a-tool\""), text.find("\"b-tool\""));
  EXPECT_EQ(load_settings(paths_), s);
}

TEST_F(SettingsTest, ConcurrentChangesAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = update_settings(paths_, [&](Settings& s) {
          PluginSetting& e = s.plugins[fmt::format("p{}", t)];
          e.enabled = !e.enabled;
          e.tools[fmt::format("t{}", i)] = true;
        });
        ASSERT_TRUE(r.has_value()) << r.error().full();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const Settings s = load_settings(paths_);
  ASSERT_EQ(s.plugins.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [id, e] : s.plugins) {
    EXPECT_TRUE(e.enabled) << id;  // an even number of toggles
    EXPECT_EQ(e.tools.size(), static_cast<std::size_t>(kRounds)) << id;
  }
}

// Fails the rename of the save.
class FailingRename : public core::AtomicFileOps {
 public:
  int rename(const fs::path&, const fs::path&) override { return -EACCES; }
};

TEST_F(SettingsTest, AFailedRenameLeavesThePreviousFileWhole) {
  write_file(kOneEntry);
  FailingRename ops;
  Settings s;
  s.plugins["other"] = {};
  auto r = save_settings(paths_, s, ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "写插件设置失败：" + file().string());
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(read(file()), kOneEntry);
  EXPECT_TRUE(fs::exists(paths_.plugins / ".settings.json.tmp"));
  EXPECT_TRUE(files_starting(".settings.json.bad-").empty());
}

TEST_F(SettingsTest, ReadsOneEntryFromAReader) {
  core::json::Reader r(R"({"enabled": false, "extra": [1, {"x": null}], "source": "here"})", core::json::Form::kText);
  auto e = read_plugin_setting(r);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_FALSE(e->enabled);
  EXPECT_EQ(e->source, "here");
}

}  // namespace
}  // namespace vexa::plugins::store
