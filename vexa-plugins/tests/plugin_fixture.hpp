#pragma once

// Plug-in folders and data folders for the plug-in library's tests: small
// helpers that write manifests and files for the store's tests, and a fixture
// for tests that start plug-in programs: a temporary data root whose
// `plugins/<id>` folders hold a plugin.json and the test plug-in program
// (tests/test_plugin.cpp) copied into `bin/` with mode 0755, the runtime that
// the programs' pipes and log lanes run on, and the reading of the program's
// trace. Test binaries that use it define VEXA_TEST_PLUGIN_BIN.
// A test executable that writes to plug-in programs ignores SIGPIPE itself
// (the server's entry does that for the server): the fixture does it.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/store_paths.hpp"

#ifndef VEXA_TEST_PLUGIN_BIN
#error "VEXA_TEST_PLUGIN_BIN names the test plug-in program (see vexa-plugins/CMakeLists.txt)"
#endif

namespace vexa::plugins::testing {

// A quick-ask preset: the one extension point that needs no file.
inline constexpr std::string_view kAskMembers = R"("provides":{"ask":[{"title":"t","prompt":"p"}]})";

// The text of a manifest with id, name, description and version, then `members`.
inline std::string manifest_text(std::string_view id, std::string_view version,
                                 std::string_view members = kAskMembers) {
  return fmt::format(R"({{"id":"{}","name":"演示","description":"一句话","version":"{}"{}{}}})", id, version,
                     members.empty() ? "" : ",", members);
}

// Writes `content` to `file`, creating its folders.
inline void put(const std::filesystem::path& file, std::string_view content = "") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A plug-in folder with plugin.json.
inline void write_plugin(const std::filesystem::path& dir, std::string_view id, std::string_view version,
                         std::string_view members = kAskMembers) {
  put(dir / "plugin.json", manifest_text(id, version, members));
}

// The names in `dir`, in listing order; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

namespace fs = std::filesystem;
namespace json = core::json;

inline fs::path test_plugin_program() { return fs::path(VEXA_TEST_PLUGIN_BIN); }

// The `run` member of a plug-in.
struct TestRun {
  std::string command = "bin/test_plugin";
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The plugin.json of a plug-in with one tool and `run`.
inline std::string test_manifest_json(const std::string& id, const TestRun& run) {
  json::Array args;
  for (const std::string& a : run.args) args.emplace_back(a);
  json::Object env;
  for (const auto& [name, value] : run.env) env.push_back(name, value);
  json::Object run_object;
  run_object.push_back("command", run.command);
  run_object.push_back("args", std::move(args));
  run_object.push_back("env", std::move(env));
  json::Object m;
  m.push_back("id", id);
  m.push_back("name", "测试插件");
  m.push_back("description", "测试用的插件程序");
  m.push_back("version", "1.0.0");
  m.push_back("run", std::move(run_object));
  m.push_back("tools", json::Array{json::Value("echo")});
  return json::to_compact(json::Value(std::move(m)));
}

class PluginFixture : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
    paths_ = store::plugin_paths(dir_ / "data");
  }

  // Writes `<plugins>/<id>` with its plugin.json and `bin/test_plugin`;
  // the folder.
  fs::path make_plugin(const std::string& id, const TestRun& run = {}) {
    const fs::path dir = store::plugin_dir(paths_, id);
    fs::create_directories(dir / "bin");
    std::ofstream(dir / store::kManifestFile) << test_manifest_json(id, run);
    put_program(dir / "bin" / "test_plugin");
    return dir;
  }

  // A copy of the test plug-in program at `path`, mode 0755.
  static void put_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(test_plugin_program(), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // The manifest of the plug-in in `dir`, as the host reads it.
  static manifest::Manifest load_manifest(const fs::path& dir) {
    auto m = manifest::parse(read(dir / store::kManifestFile));
    EXPECT_TRUE(m) << (m ? "" : m.error().full());
    return m ? *m : manifest::Manifest{};
  }

  // The records of the trace in `state_dir`, oldest first.
  static std::vector<json::Value> trace(const fs::path& state_dir) {
    std::vector<json::Value> out;
    std::ifstream in(state_dir / "trace.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (auto v = json::parse_value(line)) out.push_back(std::move(*v));
    }
    return out;
  }

  // The first trace record of `event`, waited for up to `limit`.
  static std::optional<json::Value> wait_for_event(const fs::path& state_dir, const std::string& event,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      for (json::Value& v : trace(state_dir)) {
        const json::Value* e = v.find("event");
        if (e != nullptr && e->as_string() == event) return std::move(v);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  core::AsyncRuntime runtime_{1, 2};
  store::PluginPaths paths_;
};

}  // namespace vexa::plugins::testing
