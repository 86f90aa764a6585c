#pragma once

// A fixture home folder for the AI client configuration tests: every
// environment variable that the client locations read is set or cleared so
// that only the temporary folder is looked at.

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::clients {

// The whole content of a file; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of tests/data/clients.
inline std::string golden_text(const std::filesystem::path& relative) {
  return file_text(std::filesystem::path(VEXA_TEST_DATA_DIR) / "clients" / relative);
}

// The clock of the edits under test: always 1700000000 s after the epoch,
// so that backup names are known and two edits fall in one second.
inline std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}

// A stand-in program `name` in folder `bin` (made first): a shell script
// with `body` after its first line. Returns its path.
inline std::filesystem::path stub_program(const std::filesystem::path& bin, std::string_view name,
                                          std::string_view body) {
  std::filesystem::create_directories(bin);
  const std::filesystem::path script = bin / std::string(name);
  std::ofstream(script, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// A stand-in clipboard tool's body: writes its standard input to
// "<itself>.in" and its arguments, one a line, to "<itself>.args" (each file
// appears whole), then ends with `code`.
inline std::string recording_clipboard(int code = 0) {
  return "/bin/cat > \"$0.in.tmp\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
         "/bin/mv \"$0.in.tmp\" \"$0.in\"\nexit " +
         std::to_string(code);
}

class ClientHomeTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    home_ = dir_ / "home";
    std::filesystem::create_directories(home_);
    client_home_.emplace("VEXA_CLIENT_HOME", home_.c_str());
    home_env_.emplace("HOME", home_.c_str());
  }

  // Writes `text` to `path` (folders made first) with `mode`.
  static void put(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
  }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  // The names in `folder`, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path home_;

 private:
  vexa::testing::ScopedEnv userprofile_{"USERPROFILE", nullptr};
  vexa::testing::ScopedEnv appdata_{"APPDATA", nullptr};
  vexa::testing::ScopedEnv localappdata_{"LOCALAPPDATA", nullptr};
  vexa::testing::ScopedEnv codex_home_{"CODEX_HOME", nullptr};
  vexa::testing::ScopedEnv kimi_home_{"KIMI_CODE_HOME", nullptr};
  std::optional<vexa::testing::ScopedEnv> client_home_;
  std::optional<vexa::testing::ScopedEnv> home_env_;
};

}  // namespace vexa::server::clients
