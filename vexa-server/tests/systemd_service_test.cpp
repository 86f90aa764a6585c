/*
 * Tests the service manager that maps Windows-style service operations onto systemd unit files and
 * systemctl calls. SystemdTest gives it a temporary unit folder and a shell script in place of
 * systemctl; the script logs its arguments and keeps the unit's state in small files beside
 * itself. Tests steer the manager by writing those files and judge it by the unit file, the log
 * and the values it returns. The last test runs the install, status, restart, stop and uninstall
 * commands on top of the same manager.
 */
#include "vexa-server/src/service/systemd_service.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

#include "vexa-server/src/process/service_install.hpp"
#include "vexa-server/src/service/service.hpp"
#include "vexa-server/tests/in_process_service.hpp"

namespace vexa::server::service {
namespace {

namespace fs = std::filesystem;

// Records each call as "[arg][arg]..." in calls.log and plays a unit's
// state from the files beside it; a file fail-<command> makes that command
// fail with the file's text on standard error.
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
d=$(dirname "$0")
line=""
for a in "$@"; do line="$line[$a]"; done
echo "$line" >> "$d/calls.log"
cmd=""
for a in "$@"; do
  case "$a" in
    --*) ;;
    *) if [ -z "$cmd" ]; then cmd="$a"; fi ;;
  esac
done
if [ -f "$d/fail-$cmd" ]; then cat "$d/fail-$cmd" >&2; exit 1; fi
case "$cmd" in
  show) printf 'MainPID=%s\nActiveState=%s\nSubState=%s\n' "$(cat "$d/pid" 2>/dev/null || echo 0)" \
          "$(cat "$d/active" 2>/dev/null || echo inactive)" "$(cat "$d/sub" 2>/dev/null || echo dead)" ;;
  start) echo active > "$d/active"; echo 321 > "$d/pid" ;;
  stop) echo inactive > "$d/active"; echo 0 > "$d/pid" ;;
  restart) echo active > "$d/active"; echo 654 > "$d/pid" ;;
  enable) echo enabled > "$d/enabled" ;;
  disable) echo disabled > "$d/enabled" ;;
  is-enabled) e=$(cat "$d/enabled" 2>/dev/null || echo disabled); echo "$e"; [ "$e" = enabled ] || exit 1 ;;
esac
exit 0
)SH";

TEST(SystemdQuote, ExecStartWords) {
  struct Case {
    std::string word, quoted;
  };
  // Plain words stay bare and the others are put in double quotes. Inside them, % is doubled
  // because systemd expands specifiers, and $ because it expands variables. An empty word needs
  // quotes to survive as an argument, a lone semicolon would separate two commands, and a raw
  // newline would start a new line in the unit file, so it becomes \x0a.
  const Case cases[] = {
      {"/usr/local/bin/orvanta", "/usr/local/bin/orvanta"},
      {"--service-name", "--service-name"},
      {"", R"("")"},
      {"/opt/my app/orvanta", R"("/opt/my app/orvanta")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"100%", R"("100%%")"},
      {"$HOME", R"("$$HOME")"},
      {"line\nExecStartPre=/bin/evil", R"("line\x0aExecStartPre=/bin/evil")"},
      {"a;b", R"("a;b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemd_quote(c.word), c.quoted) << c.word;
}

class SystemdTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    units_ = dir_ / "units";
    fs::create_directories(units_);
    // The script finds its files through its own location. A folder apart from units_ keeps the
    // log and state files out of the count of unit files made later.
    ctl_ = dir_ / "ctl" / "systemctl";
    fs::create_directories(ctl_.parent_path());
    std::ofstream(ctl_) << kFakeSystemctl;
    // The script has to be executable, as the manager runs it as a program.
    fs::permissions(ctl_, fs::perms::owner_all);
    manager_.emplace(units_, ctl_);
  }
  // Sets one piece of the fake unit's state: put("pid", "99") makes show print MainPID=99. The
  // added newline vanishes when the shell reads the file back with $(cat ...).
  void put(const char* file, const std::string& text) { std::ofstream(ctl_.parent_path() / file) << text << "\n"; }
  // Returns the log and deletes it, so each use covers just the commands since the one before. A
  // bare calls() serves to forget earlier commands.
  std::string calls() {
    const std::string text = read(ctl_.parent_path() / "calls.log");
    fs::remove(ctl_.parent_path() / "calls.log");
    return text;
  }
  ServiceSpec spec() const {
    ServiceSpec s;
    s.name = "Orvanta";
    s.display_name = "Orvanta Service";
    // The space here, and the space and percent sign in the config path, make sure that quoting
    // matters in the unit file.
    s.program = "/opt/my app/orvanta";
    s.args = {"service", "run", "--service-name", "Orvanta", "--config", "/etc/orvanta/config 100%.toml"};
    s.image_path = quote_command_line(s.program, s.args);
    return s;
  }

  fs::path units_, ctl_;
  std::optional<SystemdServiceManager> manager_;
};

TEST_F(SystemdTest, UnitFileFromCreationToRemoval) {
  ASSERT_TRUE(manager_->connect(ManagerAccess::kCreate));
  ASSERT_FALSE(manager_->open("Orvanta"));
  ASSERT_TRUE(manager_->create(spec()));
  // The reload comes first, so that systemd knows the new unit file before it is told to enable
  // it.
  EXPECT_EQ(calls(), "[--no-ask-password][daemon-reload]\n[--no-ask-password][enable][Orvanta.service]\n");
  ASSERT_TRUE(manager_->describe("Orvanta", std::string(kServiceDescription)));
  ASSERT_TRUE(manager_->set_failure_actions("Orvanta", service_failure_actions()));
  // Checked after create, describe and set_failure_actions, so it shows their combined result.
  // Type=notify makes systemd wait for READY=1 before it counts the service as started, a start
  // limit interval of 0 turns restart rate limiting off, and systemd ignores keys that begin with
  // X-, which leaves room for the long description.
  EXPECT_EQ(read(units_ / "Orvanta.service"),
            fmt::format("[Unit]\n"
                        "Description=Orvanta Service\n"
                        "X-Orvanta-Description={}\n"
                        "StartLimitIntervalSec=0\n"
                        "\n"
                        "[Service]\n"
                        "Type=notify\n"
                        "ExecStart=\"/opt/my app/orvanta\" service run --service-name Orvanta --config "
                        "\"/etc/orvanta/config 100%%.toml\"\n"
                        "KillMode=control-group\n"
                        "KillSignal=SIGTERM\n"
                        "Restart=on-failure\n"
                        "RestartSec=5\n"
                        "LimitNOFILE=65536\n"
                        "\n"
                        "[Install]\n"
                        "WantedBy=multi-user.target\n",
                        kServiceDescription));
  EXPECT_FALSE(manager_->create(spec()));  // already there

  ServiceSpec renamed = spec();
  renamed.display_name = "Line 3 (100%)";
  // Drops what the steps since the last look have logged, so the next comparison sees
  // change_config alone.
  calls();
  ASSERT_TRUE(manager_->change_config(renamed));
  EXPECT_EQ(calls(), "[--no-ask-password][daemon-reload]\n[--no-ask-password][enable][Orvanta.service]\n");
  const auto info = manager_->query_config("Orvanta");
  ASSERT_TRUE(info) << info.error().full();
  // The display name comes back as it was given, whereas image_path is the ExecStart text with its
  // quoting and the doubled percent sign.
  EXPECT_EQ(info->display_name, "Line 3 (100%)");
  EXPECT_EQ(info->start_type, static_cast<std::uint32_t>(StartType::kAutoStart));
  EXPECT_EQ(info->image_path,
            "\"/opt/my app/orvanta\" service run --service-name Orvanta --config \"/etc/orvanta/config 100%%.toml\"");
  // The new configuration carries no such description, so change_config must keep the one already
  // in the file.
  EXPECT_NE(read(units_ / "Orvanta.service").find("X-Orvanta-Description=" + std::string(kServiceDescription)),
            std::string::npos);

  ASSERT_TRUE(manager_->remove("Orvanta"));
  EXPECT_FALSE(fs::exists(units_ / "Orvanta.service"));
  // No stop appears among these commands: remove does not end a running service, so a caller has
  // to stop it first.
  EXPECT_EQ(calls(),
            "[--no-ask-password][is-enabled][Orvanta.service]\n"
            "[--no-ask-password][disable][Orvanta.service]\n[--no-ask-password][daemon-reload]\n");
}

TEST_F(SystemdTest, StatesAndStartTypesMapToTheServiceStates) {
  ASSERT_TRUE(manager_->create(spec()));
  struct Case {
    const char* active;
    const char* sub;
    std::uint32_t state;
  };
  // The numbers are the Windows service states: 1 stopped, 2 start pending, 3 stop pending, 4
  // running. A failed unit counts as stopped, a reloading one as running, and a word outside the
  // mapping gives 0.
  const Case cases[] = {
      {"active", "running", 4},
      {"reloading", "running", 4},
      {"activating", "start", 2},
      {"activating", "auto-restart", 2},
      {"deactivating", "stop-sigterm", 3},
      {"inactive", "dead", 1},
      {"failed", "failed", 1},
      {"maintenance", "x", 0},
  };
  put("pid", "99");
  for (const auto& c : cases) {
    put("active", c.active);
    put("sub", c.sub);
    const auto status = manager_->query_status("Orvanta");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, c.state) << c.active << "/" << c.sub;
    EXPECT_EQ(status->pid, 99u);
  }
  EXPECT_NE(calls().find("[--no-ask-password][show][--property=ActiveState,SubState,MainPID][Orvanta.service]\n"),
            std::string::npos);

  // The script exits with 1 for each answer but enabled, as systemctl does for a disabled unit.
  // The manager must therefore go by the printed word and not take the exit code for a failure.
  const std::pair<const char*, StartType> types[] = {
      {"enabled", StartType::kAutoStart}, {"disabled", StartType::kDisabled}, {"masked", StartType::kDisabled},
      {"static", StartType::kOnDemand},   {"indirect", StartType::kOnDemand},
  };
  for (const auto& [answer, type] : types) {
    put("enabled", answer);
    const auto info = manager_->query_config("Orvanta");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->start_type, static_cast<std::uint32_t>(type)) << answer;
  }
}

TEST_F(SystemdTest, RefusalsAndUnsafeNames) {
  // Makes the start command alone fail, so create still succeeds. The text on standard error
  // becomes the error message, without its final newline.
  put("fail-start", "Failed to start Orvanta.service: Access denied");
  ASSERT_TRUE(manager_->create(spec()));
  const auto start = manager_->start("Orvanta");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().full(), "Failed to start Orvanta.service: Access denied");

  SystemdServiceManager no_systemctl(units_, dir_ / "nowhere" / "systemctl");
  const auto connect = no_systemctl.connect(ManagerAccess::kConnect);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error().full(), "No such file or directory (os error 2)");
  EXPECT_FALSE(no_systemctl.start("Orvanta"));
  // A missing unit folder matters just to callers that want to create; connecting for other work
  // still succeeds.
  SystemdServiceManager no_units(dir_ / "no-units", ctl_);
  EXPECT_FALSE(no_units.connect(ManagerAccess::kCreate));
  EXPECT_TRUE(no_units.connect(ManagerAccess::kConnect));

  // A name becomes both a file name and a systemctl argument. Slashes could leave the unit folder,
  // a leading dash would read as an option, and @ marks a template instance in systemd.
  for (const std::string name : {"../escape", "a/b", "", ".hidden", "-f", "--now", "x@y", "two words", "new\nline"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(manager_->open(name));
    ServiceSpec bad = spec();
    bad.name = name;
    EXPECT_FALSE(manager_->create(bad));
  }
  ServiceSpec injected = spec();
  // The name is a valid one, so the refusal can come from nothing but the line break in the
  // display name.
  injected.name = "Other";
  injected.display_name = "x\nExecStartPre=/bin/evil";
  EXPECT_FALSE(manager_->create(injected));
  // The one file is Orvanta.service from the start of the test, so no refused create left anything
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(units_), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "escape.service"));
}

TEST_F(SystemdTest, ServiceCommandsAgainstTheFakeSystemctl) {
  // With the root set and the data folder variable unset, the config path expected further down is
  // root/config.toml.
  vexa::testing::ScopedEnv root("VEXA_DATA_ROOT", (dir_ / "root").c_str());
  vexa::testing::ScopedEnv data("VEXA_DATA_DIR", nullptr);
  const fs::path program = dir_ / "bin" / "orvanta";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "";
  std::ostringstream out;
  testing::FakeClock clock;
  ServiceHost host{*manager_, out, [&]() -> core::Result<fs::path> { return program; }, nullptr, clock.clock()};

  ASSERT_TRUE(process::install_service(ServiceInstallOptions{}, host));
  // rfind with position 0 matches at the start of the text or not at all, so this tests a prefix.
  EXPECT_EQ(out.str().rfind("已注册 Windows 服务（开机自启）：Orvanta\n", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("服务已启动并进入 Running 状态。\n"), std::string::npos);
  out.str("");
  ASSERT_TRUE(show_service_status("Orvanta", host));
  // The values come from the script: start wrote active and the pid 321, and enable wrote enabled,
  // which reads back as AutoStart.
  EXPECT_EQ(out.str(),
            fmt::format("服务名称：Orvanta\n显示名称：Orvanta Service\n运行状态：Running\n启动类型：AutoStart\n"
                        "进程 PID：321\n启动路径：{} service run --service-name Orvanta --config {}\n",
                        program.string(), (dir_ / "root" / "config.toml").string()));
  out.str("");
  calls();
  ASSERT_TRUE(restart_service("Orvanta", host));
  EXPECT_EQ(out.str(), "服务 Orvanta 已优雅停止。\n服务 Orvanta 已启动。\n");
  const std::string restart_calls = calls();
  // The output speaks of a stop and a start, yet systemd gets a single restart job. With
  // --no-block, systemctl returns once the job is queued instead of waiting for it to finish.
  EXPECT_NE(restart_calls.find("[--no-ask-password][--no-block][restart][Orvanta.service]\n"), std::string::npos)
      << restart_calls;
  EXPECT_EQ(restart_calls.find("[stop]"), std::string::npos) << restart_calls;
  EXPECT_EQ(restart_calls.find("[start]"), std::string::npos) << restart_calls;
  out.str("");
  ASSERT_TRUE(stop_service("Orvanta", host));
  ASSERT_TRUE(uninstall_service("Orvanta", host));
  EXPECT_EQ(out.str(), "服务 Orvanta 已优雅停止。\n已卸载 Windows 服务：Orvanta（数据目录 data/ 已保留未删）。\n");
  EXPECT_FALSE(fs::exists(units_ / "Orvanta.service"));
  const auto missing = show_service_status("Orvanta", host);
  ASSERT_FALSE(missing);
  // The message for the user comes first and the system's reason follows after a colon.
  EXPECT_EQ(missing.error().full(), "未安装 Windows 服务：Orvanta: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vexa::server::service
