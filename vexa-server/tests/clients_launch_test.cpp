/*
 * Checks whether opening a desktop client is reported as launched or left to the user. launch_url
 * gives the address of a client that has one, and open_desktop_client hands it to a launcher and
 * waits up to a limit for the opener's end. The first tests set that end on a fake launcher. The
 * later ones run the desktop's own launcher, with shell scripts named xdg-open found through PATH.
 */
#include "vexa-server/src/clients/launch.hpp"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"

#include "vexa-server/tests/clients_fixture.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"

namespace vexa::server::clients {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(ClientHomeTest, OnlyWorkBuddyAndAnInstalledClaudeDesktopHaveAnAddress) {
  EXPECT_EQ(launch_url("workbuddy"), "workbuddy://home");
  // The fixture has cleared LOCALAPPDATA, so there is no folder in which an installation could be
  // found.
  EXPECT_EQ(launch_url("claude"), std::nullopt);
  EXPECT_EQ(launch_url("codex"), std::nullopt);
  const fs::path local = dir_ / "local";
  fs::create_directories(local / "AnthropicClaude");
  fs::create_directories(local / "Programs" / "Trae CN");
  vexa::testing::ScopedEnv env("LOCALAPPDATA", local.c_str());
  EXPECT_EQ(launch_url("claude"), "claude://");
  EXPECT_EQ(launch_url("trae"), std::nullopt);
  EXPECT_EQ(launch_url("unknown"), std::nullopt);
}

TEST_F(ClientHomeTest, TheOpenersEndDecidesWhetherTheClientWasLaunched) {
  testing::FakeFolderLauncher launcher;
  struct Case {
    // The opener's exit code, or nullopt when it is still running at the deadline.
    std::optional<int> end;
    bool launched;
    std::string method;
    std::string message;
    std::string logged;  // the opener's failure, never in the message
  };
  const std::string manual = "请切换到你的 WorkBuddy 对话框按 Ctrl+V 粘贴发送。";
  const std::string launched = "已唤起 WorkBuddy，按 Ctrl+V 粘贴发送即可。";
  const Case cases[] = {
      {0, true, "url:workbuddy://home", launched, ""},
      {3, false, "manual", manual, "打开 workbuddy://home 未成功：退出码 3"},
      // Still running: it runs the program it opened, as `vexa open` judges too.
      {std::nullopt, true, "url:workbuddy://home", launched, "打开 workbuddy://home 的程序在 1.5 秒内没有结束"},
  };
  for (const Case& c : cases) {
    const core::log::ScopedCapture log;
    launcher.set_address_end(c.end);
    const DesktopOpen opened = open_desktop_client(launcher, "workbuddy", "WorkBuddy", 1500ms);
    EXPECT_EQ(opened.launched, c.launched) << c.message;
    EXPECT_EQ(opened.method, c.method);
    EXPECT_EQ(opened.message, c.message);
    if (!c.logged.empty()) {
      // An opener that is still running counts as launched, so it is logged as information; a
      // failed one is a warning.
      const auto level = c.launched ? core::log::Level::kInfo : core::log::Level::kWarn;
      EXPECT_TRUE(log.contains(level, "orvanta::clients", c.logged)) << c.logged;
    }
  }
  const DesktopOpen codex = open_desktop_client(launcher, "codex", "Codex", 1s);
  EXPECT_EQ(codex.method, "manual");
  EXPECT_EQ(codex.message, "请切换到你的 Codex 对话框按 Ctrl+V 粘贴发送。");
  // Three cases gave three addresses. The codex call added none, because a client without an
  // address never reaches the launcher.
  EXPECT_EQ(launcher.addresses().size(), 3u);

  const core::log::ScopedCapture log;
  // This launcher cannot even start the opener. The reason goes to the log, and the user sees the
  // same manual message as after a bad exit code.
  testing::FakeFolderLauncher broken(core::Error("No such file or directory (os error 2)", core::ErrorKind::kInternal));
  EXPECT_EQ(open_desktop_client(broken, "workbuddy", "WorkBuddy", 1s).message, manual);
  EXPECT_TRUE(log.contains(core::log::Level::kWarn, "orvanta::clients",
                           "打开 workbuddy://home 未成功：No such file or directory (os error 2)"));
}

// The desktop's own opener, with a stand-in "xdg-open" first on PATH.
class RealOpenerTest : public ClientHomeTest {
 protected:
  // Each run gets its own folder, bin1, bin2 and so on, so the records of an earlier run cannot be
  // mistaken for this one's. The script writes its arguments and process id under temporary names
  // and then moves them, so a record that exists is complete.
  DesktopOpen open_with(const std::string& body, std::chrono::milliseconds wait) {
    const fs::path bin = dir_ / ("bin" + std::to_string(++runs_));
    opener_ = stub_program(bin, "xdg-open",
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                           "/bin/mv \"$0.args.tmp\" \"$0.args\"\necho $$ > \"$0.pid.tmp\"; /bin/mv \"$0.pid.tmp\" "
                           "\"$0.pid\"\n" +
                               body);
    // PATH holds this folder alone, which is why the scripts call mv and sleep by their full
    // paths.
    vexa::testing::ScopedEnv path("PATH", bin.c_str());
    return open_desktop_client(*launch::desktop_folder_launcher(), "workbuddy", "WorkBuddy", wait);
  }
  std::string recorded(std::string_view suffix) const {
    const fs::path file = opener_.string() + std::string(suffix);
    // Waits up to 400 times 25 ms, that is 10 seconds, because the call may return before the
    // script has written its record. If none appears, the text is empty and the caller's check
    // fails.
    for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(25ms);
    return file_text(file);
  }

  int runs_ = 0;
  fs::path opener_;
};

TEST_F(RealOpenerTest, ExitZeroIsLaunchedAndAnotherCodeIsNot) {
  struct Case {
    std::string body;
    bool launched;
    std::string method;
  };
  const Case cases[] = {
      {"exit 0", true, "url:workbuddy://home"},
      {"exit 3", false, "manual"},
  };
  for (const Case& c : cases) {
    // Generous for a loaded machine: both end long before it.
    const DesktopOpen opened = open_with(c.body, 20s);
    EXPECT_EQ(opened.launched, c.launched) << c.body;
    EXPECT_EQ(opened.method, c.method) << c.body;
    if (!c.launched) {
      EXPECT_EQ(opened.message, "请切换到你的 WorkBuddy 对话框按 Ctrl+V 粘贴发送。");
    }
    EXPECT_EQ(recorded(".args"), "workbuddy://home\n") << c.body;
  }
}

TEST_F(RealOpenerTest, AnOpenerStillRunningAtTheDeadlineIsLaunchedAndLeftRunning) {
  const DesktopOpen opened = open_with("/bin/sleep 30", 300ms);
  EXPECT_TRUE(opened.launched);
  EXPECT_EQ(opened.method, "url:workbuddy://home");
  EXPECT_EQ(opened.message, "已唤起 WorkBuddy，按 Ctrl+V 粘贴发送即可。");
  // The leading "0" turns an empty record into 0, where std::stol would throw on empty text; "0"
  // before "1234" still reads as decimal 1234.
  const pid_t pid = static_cast<pid_t>(std::stol("0" + recorded(".pid")));
  // This must stop the test on 0, because the kill with a negated id further down would then
  // signal the test's own process group.
  ASSERT_GT(pid, 0);
  // Well past the deadline it still runs.
  std::this_thread::sleep_for(500ms);
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the opener was killed";
  ::kill(-pid, SIGKILL);  // its session and group, the sleep included
}

TEST_F(ClientHomeTest, AMissingOpenerIsTheManualOutcome) {
  fs::create_directories(dir_ / "empty");
  // An empty folder as the whole PATH means that no xdg-open can be found.
  vexa::testing::ScopedEnv path("PATH", (dir_ / "empty").c_str());
  const DesktopOpen opened = open_desktop_client(*launch::desktop_folder_launcher(), "workbuddy", "WorkBuddy", 1s);
  EXPECT_FALSE(opened.launched);
  EXPECT_EQ(opened.method, "manual");
}

}  // namespace
}  // namespace vexa::server::clients
