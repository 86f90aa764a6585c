#include "vexa-server/src/launch/folder_launcher.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using AddressOpenTest = vexa::testing::TempDirTest;

// A stand-in "xdg-open" first on PATH: writes its arguments, one a line,
// beside itself, then runs `tail`.
fs::path stand_in(const fs::path& bin, const std::string& tail) {
  fs::create_directories(bin);
  const fs::path script = bin / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                        << "/bin/mv \"$0.args.tmp\" \"$0.args\"\n"
                        << tail << "\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST_F(AddressOpenTest, TheOpenerGetsTheAddressAsOneArgumentAndReportsItsEnd) {
  const std::string address = "http://127.0.0.1:8620/screens/a%20b;$(touch pwned)";
  struct Case {
    std::string tail;
    std::optional<int> ended;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0}, {"exit 4", 4}, {"kill -TERM $$", 128 + 15}, {"/bin/sleep 5", std::nullopt}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path bin = dir_ / ("bin" + std::to_string(i));
    stand_in(bin, cases[i].tail);
    vexa::testing::ScopedEnv path("PATH", bin.c_str());
    // Generous for a loaded machine; only the still-running case waits it out.
    const auto wait = cases[i].ended ? 20s : 300ms;
    const auto opened = desktop_folder_launcher()->open_address(address, wait);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, cases[i].ended) << cases[i].tail;
    const fs::path args = bin / "xdg-open.args";
    for (int k = 0; k < 400 && !fs::exists(args); ++k) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(read(args), address + "\n") << cases[i].tail;
  }
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(AddressOpenTest, AMissingOpenerIsAnError) {
  fs::create_directories(dir_ / "empty");
  vexa::testing::ScopedEnv path("PATH", (dir_ / "empty").c_str());
  const auto opened = desktop_folder_launcher()->open_address("http://x", 1s);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vexa::server::launch
