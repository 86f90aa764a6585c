/*
 * Checks the service commands (install, status, start, stop, restart, uninstall) and the quoting
 * of the registered command line without a Windows host. Each command gets a ServiceHost built
 * from the fixture: an in-process service manager, an output stream, a program path, a preset
 * renderer and a fake clock. Tests put a service into the manager's state, run a command, then
 * compare the printed text, the recorded manager calls, the sleeps and the files on disk. Output
 * and calls pile up within a test, so the order of take_out() and count_calls() matters.
 */
#include "vexa-server/src/process/service_install.hpp"
#include "vexa-server/src/service/service.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

#include "vexa-server/src/process/config.hpp"
#include "vexa-server/src/process/service_command.hpp"
#include "vexa-server/tests/in_process_service.hpp"

namespace vexa::server::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeService;
using testing::InProcessDispatcher;
using testing::InProcessServiceManager;

// A part is put in quotes when it is empty or holds white space or a quote; otherwise it passes
// unchanged, backslashes included.
TEST(ImagePath, QuotesPartsLikeTheWindowsCommandLine) {
  struct Case {
    std::string part;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"(C:\Orvanta\orvanta.exe)", R"(C:\Orvanta\orvanta.exe)"},
      {"", R"("")"},
      {R"(C:\Program Files\Orvanta\orvanta.exe)", R"("C:\Program Files\Orvanta\orvanta.exe")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(two\\"x y)", R"("two\\\\\"x y")"},
      {R"(no\\quote\\)", R"(no\\quote\\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.part), c.quoted) << c.part;

  // Each part is quoted on its own and joined by spaces, so only the program and the configuration
  // path, which hold spaces, get quotes.
  EXPECT_EQ(
      quote_command_line(R"(C:\Program Files\Orvanta\orvanta.exe)",
                         {"service", "run", "--service-name", "Orvanta", "--config", R"(D:\my cfg\config.toml)"}),
      R"("C:\Program Files\Orvanta\orvanta.exe" service run --service-name Orvanta --config "D:\my cfg\config.toml")");
}

// Commands and checks share the one manager. Tests arrange it by loading its state, changing it
// and saving it back, which leaves the recorded calls in place.
class WinServiceTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, as every path below is built on dir_.
    TempDirTest::SetUp();
    root_ = dir_ / "root";
    // Points the default locations into the temporary folder: the tests expect config.toml and
    // data directly under root_.
    root_env_.emplace("VEXA_DATA_ROOT", root_.c_str());
    data_env_.emplace("VEXA_DATA_DIR", nullptr);
    program_ = dir_ / "app" / "orvanta";
    fs::create_directories(program_.parent_path());
    // An empty file is enough, as the tests use the program's path and never run it. Its folder,
    // app, is the one that data and configuration must stay out of.
    std::ofstream(program_) << "";
    manager_.emplace(dir_ / "host.json");
  }

  // Output, manager and clock are the fixture's own, so a test sees what a command did to them.
  // Tests that need a preset renderer assign preset_ before calling this.
  ServiceHost host() {
    return ServiceHost{*manager_, out_, [this]() -> core::Result<fs::path> { return program_; }, preset_,
                       clock_.clock()};
  }
  // Empties the stream as well, so the next check sees just the output written after this one.
  std::string take_out() {
    std::string s = out_.str();
    out_.str("");
    return s;
  }
  // Replaces a service of the same name completely, but keeps other services, the refused
  // operations and the calls recorded so far.
  void put_service(const std::string& name, FakeService s) {
    auto state = manager_->load();
    state.services[name] = s;
    manager_->save(state);
  }
  // Replaces the whole list instead of adding to it; an empty list lifts earlier refusals.
  void refuse(std::vector<std::string> ops) {
    auto state = manager_->load();
    state.refuse = std::move(ops);
    manager_->save(state);
  }
  // Returns a copy of the entry as it is now, or nothing when the name is not registered. Calling
  // it again is the way to see a later state.
  std::optional<FakeService> service(const std::string& name) const {
    auto state = manager_->load();
    auto it = state.services.find(name);
    if (it == state.services.end()) return std::nullopt;
    return it->second;
  }
  // Matches by prefix, so "start" does not count a "restart" call, but "connect" would also count
  // a call recorded as "connect_create".
  std::size_t count_calls(std::string_view op) const {
    std::size_t n = 0;
    for (const auto& c : manager_->load().calls) n += c.starts_with(op) ? 1 : 0;
    return n;
  }
  // State 4 is Running and 1 is Stopped, as the status test spells out. The argument sets how many
  // polls a state change takes: with 3, a stop needs three sleeps.
  static FakeService running(std::uint32_t polls = 1) {
    FakeService s;
    s.display_name = "Orvanta Service";
    s.image_path = "orvanta service run";
    s.state = 4;
    s.pid = 777;
    s.polls_per_change = polls;
    return s;
  }

  fs::path root_;
  fs::path program_;
  std::optional<vexa::testing::ScopedEnv> root_env_, data_env_;
  std::optional<InProcessServiceManager> manager_;
  std::ostringstream out_;
  FakeClock clock_;
  CollectPresetRenderer preset_;
};

// With no options at all, files, registration and start are all expected to fall back to defaults,
// and the printed summary must name the same paths.
TEST_F(WinServiceTest, FreshInstallWritesTheConfigurationAndRegistersTheService) {
  auto h = host();
  const auto result = process::install_service(ServiceInstallOptions{}, h);
  ASSERT_TRUE(result) << result.error().full();

  const fs::path config_path = root_ / "config.toml";
  process::ServerConfig expected;
  expected.listen = net::SocketAddr::v4("0.0.0.0", 8620);
  expected.data_dir = root_ / "data";
  // The first check ties the file to the template renderer; the second pins the address line
  // literally, so a fault shared with the renderer would still show.
  EXPECT_EQ(read(config_path), process::render_config_template(expected));
  EXPECT_NE(read(config_path).find("listen = \"0.0.0.0:8620\"\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "logs"));

  const auto s = service("Orvanta");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->display_name, "Orvanta Service");
  EXPECT_EQ(s->image_path,
            fmt::format("{} service run --service-name Orvanta --config {}", program_.string(), config_path.string()));
  EXPECT_EQ(s->start_type, 2u);
  EXPECT_EQ(s->description, kServiceDescription);
  EXPECT_EQ(s->reset_period_s, 86400u);
  // Restart delays in milliseconds, so 5 s, 5 s and 15 s; the reset period above is in seconds,
  // and 86400 of them make one day.
  EXPECT_EQ(s->restart_delays_ms, (std::vector<std::uint64_t>{5000, 5000, 15000}));
  EXPECT_TRUE(s->non_crash_failures);
  EXPECT_EQ(s->state, 4u);

  EXPECT_EQ(take_out(), fmt::format("已注册 Windows 服务（开机自启）：Orvanta\n"
                                    "可执行文件：{}\n"
                                    "配置文件：{}\n"
                                    "数据目录：{}\n"
                                    "监听地址：http://0.0.0.0:8620（MCP: /mcp）\n"
                                    "服务已启动并进入 Running 状态。\n",
                                    program_.string(), config_path.string(), (root_ / "data").string()));
}

// Reinstalling keeps the user's configuration file byte for byte and takes the address and data
// folder from it. The relative "mine" is resolved against the folder of that file, giving
// root_/mine.
TEST_F(WinServiceTest, InstallOverARunningServiceUpdatesItInPlace) {
  fs::create_directories(root_);
  const std::string existing = "listen = \"127.0.0.1:9100\"\ndata_dir = \"mine\"\n";
  std::ofstream(root_ / "config.toml") << existing;
  for (const bool start : {true, false}) {
    SCOPED_TRACE(start);
    // Each round begins with a running service, since the first one changes the entry's display
    // name.
    put_service("Orvanta", running());
    auto h = host();
    ServiceInstallOptions options;
    options.start = start;
    options.display_name = "Line 3";
    const auto result = process::install_service(options, h);
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(read(root_ / "config.toml"), existing);  // neither --listen nor --data-dir: left alone
    const std::string out = take_out();
    EXPECT_EQ(out.rfind("已更新已有 Windows 服务：Orvanta\n", 0), 0u) << out;
    EXPECT_NE(out.find(fmt::format("数据目录：{}\n", (root_ / "mine").string())), std::string::npos);
    EXPECT_NE(out.find("监听地址：http://127.0.0.1:9100（MCP: /mcp）\n"), std::string::npos);
    EXPECT_EQ(out.find("服务已启动") != std::string::npos, start);
    // With start off the service ends up Stopped although it was running before, so an update
    // stops it and does not bring it back by itself.
    EXPECT_EQ(service("Orvanta")->state, start ? 4u : 1u);
    EXPECT_EQ(service("Orvanta")->display_name, "Line 3");
  }
}

TEST_F(WinServiceTest, OverridesRewriteTheConfiguration) {
  auto h = host();
  ServiceInstallOptions options;
  options.data_dir = fs::path("rel") / "d";
  // An IPv6 address must keep its brackets in the file and in the printed URL, or the port could
  // not be told from the address.
  options.listen = net::SocketAddr::parse("[::1]:9000");
  options.config = fs::path("conf") / "orvanta.toml";
  options.start = false;
  ASSERT_TRUE(process::install_service(options, h));
  const std::string text = read(root_ / "conf" / "orvanta.toml");
  EXPECT_NE(text.find(fmt::format("data_dir = \"{}\"\n", (root_ / "rel" / "d").string())), std::string::npos) << text;
  EXPECT_NE(text.find("listen = \"[::1]:9000\"\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root_ / "rel" / "d" / "logs"));
  EXPECT_NE(take_out().find("监听地址：http://[::1]:9000（MCP: /mcp）\n"), std::string::npos);
  EXPECT_NE(service("Orvanta")->image_path.find("--config " + (root_ / "conf" / "orvanta.toml").string()),
            std::string::npos);
}

TEST_F(WinServiceTest, DataAndConfigurationInsideTheProgramFolderAreRefused) {
  // A second name for the program folder, which comparing path text alone would not recognise.
  fs::create_symlink(program_.parent_path(), dir_ / "link");
  const std::string app = program_.parent_path().string();
  // The app folder and the suggested path are already filled in; the one {} left takes the refused
  // path later.
  const std::string data_message = "数据目录（{}）不能放在应用安装目录（" + app +
                                   "）内（架构决策 D05），请改为独立路径如 " + (root_ / "data").string();
  const std::string config_message = "配置文件（{}）不能放在应用安装目录（" + app +
                                     "）内（架构决策 D05），请改为独立路径如 " + (root_ / "config.toml").string();
  struct Case {
    std::optional<fs::path> data_dir, config;
    std::string message;
  };
  // Different spellings of one place: other letter case, a symbolic link, the folder itself and a
  // detour through "..". The case-only variant is refused even on a file system that tells APP
  // from app.
  const Case cases[] = {
      {dir_ / "app" / "data", std::nullopt, data_message},
      {dir_ / "APP" / "Data", std::nullopt, data_message},
      {dir_ / "link" / "data", std::nullopt, data_message},
      {program_.parent_path(), std::nullopt, data_message},
      {dir_ / "elsewhere" / ".." / "app" / "data", std::nullopt, data_message},
      {std::nullopt, dir_ / "app" / "cfg" / "config.toml", config_message},
  };
  for (const auto& c : cases) {
    const fs::path shown = c.data_dir ? *c.data_dir : *c.config;
    SCOPED_TRACE(shown.string());
    ServiceInstallOptions options;
    options.data_dir = c.data_dir;
    options.config = c.config;
    auto h = host();
    const auto result = process::install_service(options, h);
    ASSERT_FALSE(result);
    // The message shows the path as the user gave it, not the resolved one. fmt::runtime is needed
    // because the pattern is picked at run time.
    EXPECT_EQ(result.error().message(), fmt::format(fmt::runtime(c.message), shown.string()));
    // The refusal has to come before any side effect: no folder made, no file written, no
    // connection to the manager.
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_FALSE(fs::exists(dir_ / "app" / "data"));
    EXPECT_FALSE(fs::exists(dir_ / "app" / "cfg"));
    EXPECT_EQ(count_calls("connect"), 0u);
  }
  // A sibling folder whose name only starts like the program folder is fine.
  // So is a path that only passes through the program folder.
  for (const fs::path& outside : {dir_ / "apps" / "data", dir_ / "app" / ".." / "outside" / "data"}) {
    SCOPED_TRACE(outside.string());
    ServiceInstallOptions options;
    options.data_dir = outside;
    options.start = false;
    auto h = host();
    const auto result = process::install_service(options, h);
    EXPECT_TRUE(result) << result.error().full();
  }
}

// A regular file blocks a different step in each case: the configuration folder, the data folder,
// then the logs folder within an existing data folder.
TEST_F(WinServiceTest, FoldersThatCannotBeCreatedEndTheInstallation) {
  fs::create_directories(dir_ / "data-with-file-logs");
  std::ofstream(dir_ / "data-with-file-logs" / "logs") << "x";
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    std::optional<fs::path> config, data_dir;
    std::string message;
  };
  const Case cases[] = {
      {dir_ / "file" / "config.toml", std::nullopt, "创建配置目录失败：" + (dir_ / "file").string()},
      {std::nullopt, dir_ / "file" / "data", "创建数据目录失败：" + (dir_ / "file" / "data").string()},
      {std::nullopt, dir_ / "data-with-file-logs",
       "创建日志目录失败：" + (dir_ / "data-with-file-logs" / "logs").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ServiceInstallOptions options;
    options.config = c.config;
    options.data_dir = c.data_dir;
    auto h = host();
    const auto result = process::install_service(options, h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // The single cause sits below the message, which holds just the step and the path.
    EXPECT_EQ(result.error().causes().size(), 1u);
    // Folders are created before the service is registered, so a failure here leaves no entry
    // behind.
    EXPECT_FALSE(service("Orvanta"));
  }
}

TEST_F(WinServiceTest, GatewayPresetWritesCollectJsonOnlyWhenMissing) {
  std::vector<std::string> asked;
  // Records each address it is asked for, which shows both the trimming and whether the renderer
  // was called at all.
  preset_ = [&](std::string_view address) -> core::Result<std::string> {
    asked.emplace_back(address);
    if (address == "bad url") return core::fail("驱动配置无效：地址不合法", core::ErrorKind::kInvalid);
    return "{\n  \"mode\": \"zentra\",\n  \"zentra_url\": \"http://" + std::string(address) + "\"\n}";
  };
  const fs::path collect = root_ / "data" / "project" / "collect.json";
  ServiceInstallOptions options;
  options.start = false;
  options.zentra_url = "  10.0.0.5:8080 \t";
  auto h = host();
  ASSERT_TRUE(process::install_service(options, h));
  // The renderer's text does not end in a newline; the installation adds one.
  EXPECT_EQ(read(collect), "{\n  \"mode\": \"zentra\",\n  \"zentra_url\": \"http://10.0.0.5:8080\"\n}\n");
  EXPECT_EQ(asked, std::vector<std::string>{"10.0.0.5:8080"});
  EXPECT_EQ(take_out().find("collect"), std::string::npos);

  options.zentra_url = "10.9.9.9";  // an existing file is never overwritten
  ASSERT_TRUE(process::install_service(options, h));
  EXPECT_NE(read(collect).find("10.0.0.5"), std::string::npos);
  // Still one call: with collect.json in place the renderer is not even asked for the new address.
  EXPECT_EQ(asked.size(), 1u);

  // Without this the next check would prove nothing, as the old file would be there whatever the
  // blank address did.
  fs::remove(collect);
  options.zentra_url = "   ";  // blanks only: as if not given
  ASSERT_TRUE(process::install_service(options, h));
  EXPECT_FALSE(fs::exists(collect));

  options.zentra_url = "bad url";
  const auto refused = process::install_service(options, h);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "ZENTRA 地址配置无效：驱动配置无效：地址不合法");
  // Rendering comes before writing, so a refused address leaves no half-made file.
  EXPECT_FALSE(fs::exists(collect));
}

TEST_F(WinServiceTest, GatewayPresetWithTheCollectConfiguration) {
  preset_ = process::render_collect_preset;
  ServiceInstallOptions options;
  options.start = false;
  options.zentra_url = " 10.0.0.5:8080/ ";
  auto h = host();
  ASSERT_TRUE(process::install_service(options, h));
  const std::string text = read(root_ / "data" / "project" / "collect.json");
  // A prefix test up to the poll interval, so settings that follow may change without breaking it.
  EXPECT_EQ(
      text.rfind(
          "{\n  \"mode\": \"zentra\",\n  \"zentra_url\": \"http://10.0.0.5:8080\",\n  \"poll_interval_ms\": 2000", 0),
      0u)
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));

  fs::remove_all(root_ / "data" / "project");
  options.zentra_url = "ftp://10.0.0.5";
  const auto refused = process::install_service(options, h);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("ZENTRA 地址配置无效：驱动配置无效：", 0), 0u) << refused.error().message();
  EXPECT_FALSE(fs::exists(root_ / "data" / "project" / "collect.json"));
}

TEST_F(WinServiceTest, GatewayPresetIsRefusedUpFrontWhileTheCollectLayerIsMissing) {
  InProcessDispatcher dispatcher;
  // The null member means that no preset renderer is at hand. An address must then be refused
  // before anything is written, which the missing root_ confirms.
  process::ServicePlatform platform{*manager_, dispatcher, nullptr,
                                    [this]() -> core::Result<fs::path> { return program_; }, clock_.clock()};
  // Assigned rather than braced: `{kInstall, {}}` draws a false
  // -Wmaybe-uninitialized from g++ 12 at -O3 about the install arguments.
  process::ServiceAction action;
  action.kind = process::ServiceAction::Kind::kInstall;
  action.install.zentra_url = "10.0.0.5";
  const auto result = process::service_command(process::Cli{}, action, platform, out_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "此版本暂不提供「ZENTRA 地址预配」功能");
  EXPECT_FALSE(fs::exists(root_));

  // The same action without the address goes through, so it was the address alone that stood in
  // the way. The command line's no_start is the reverse of the start option.
  action.install.zentra_url.reset();
  action.install.no_start = true;
  action.install.service_name = "Line2";
  const auto installed = process::service_command(process::Cli{}, action, platform, out_);
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_EQ(*installed, 0);
  EXPECT_TRUE(service("Line2"));
}

// Configuration and folders are written before the manager is opened with the right to create. A
// refusal therefore leaves them on disk, with no service registered; here only that one operation
// is refused.
TEST_F(WinServiceTest, ManagerRefusedAfterTheFilesAreWritten) {
  refuse({"connect_create"});
  auto h = host();
  const auto result = process::install_service(ServiceInstallOptions{}, h);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(),
            "打开 Windows 服务管理器失败（请使用「以管理员身份运行」执行）: Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(root_ / "config.toml"));
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "logs"));
  EXPECT_FALSE(service("Orvanta"));
}

TEST_F(WinServiceTest, StatusLinesWhenStoppedAndWhenRunning) {
  FakeService s = running();
  // The path holds a space and so carries its own quotes; the status must print the registered
  // text as it is.
  s.image_path = R"("/opt/my app/orvanta" service run --service-name Orvanta)";
  for (const std::uint32_t state : {1u, 4u}) {
    s.state = state;
    put_service("Orvanta", s);
    auto h = host();
    ASSERT_TRUE(show_service_status("Orvanta", h));
    // The entry keeps pid 777 in both rounds, so it is the state that decides whether the line is
    // printed.
    const std::string pid_line = state == 4 ? "进程 PID：777\n" : "";
    EXPECT_EQ(take_out(),
              fmt::format("服务名称：Orvanta\n显示名称：Orvanta Service\n运行状态：{}\n启动类型：AutoStart\n"
                          "{}启动路径：{}\n",
                          state == 4 ? "Running" : "Stopped", pid_line, s.image_path));
  }
  auto h = host();
  const auto missing = show_service_status("Other", h);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "未安装 Windows 服务：Other: No such file or directory (os error 2)");

  // A state value outside the known ones is an error, and it must be found before the first line
  // is printed: the output stays empty.
  s.state = 9;
  put_service("Odd", s);
  const auto odd = show_service_status("Odd", h);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "服务状态值无效：9");
  EXPECT_EQ(take_out(), "");
}

TEST_F(WinServiceTest, StopWaitsForStoppedOrTimesOut) {
  auto h = host();
  // Three polls until the change, so the clock must record exactly three sleeps of 350 ms.
  put_service("Orvanta", running(3));
  ASSERT_TRUE(stop_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已优雅停止。\n");
  EXPECT_EQ(clock_.sleeps, std::vector<std::chrono::milliseconds>(3, 350ms));

  // Already stopped: nothing is sent.
  ASSERT_TRUE(stop_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已停止。\n");
  // Counts over the whole test so far: one call from the first stop, none from the second.
  EXPECT_EQ(count_calls("stop"), 1u);

  FakeService stuck = running();
  // A stuck service takes the request but stays in StopPending, so waiting can end only by the
  // time limit.
  stuck.stuck = true;
  put_service("Orvanta", stuck);
  // Drops the three sleeps of the first stop, so the count below belongs to the time-out alone.
  clock_.sleeps.clear();
  const auto timed_out = stop_service("Orvanta", h);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().full(), "等待服务进入 Stopped 状态超时（当前 StopPending）");
  // 57 sleeps make 19.95 s, just short of the limit, and the 58th brings it to 20.3 s.
  EXPECT_EQ(clock_.sleeps.size(), 58u);  // about 20 s of polling every 350 ms
  EXPECT_EQ(take_out(), "");
}

// Each row gives the starting state, the operation the manager refuses and the full error text.
// The text tells at which step the command gave up.
TEST_F(WinServiceTest, StartStopRestartAndUninstallErrors) {
  struct Case {
    const char* what;
    std::uint32_t state;
    std::vector<std::string> refuse;
    std::function<core::Result<void>(ServiceHost&)> run;
    std::string error;
    // A refused start is still recorded as a call, hence 1 in that row; elsewhere the command ends
    // before it tries, or never starts anything itself.
    std::size_t start_calls;
  };
  const Case cases[] = {
      {"stop refused",
       4,
       {"stop"},
       [](ServiceHost& h) { return stop_service("Orvanta", h); },
       "发送停止指令失败: Permission denied (os error 13)",
       0},
      {"start refused",
       1,
       {"start"},
       [](ServiceHost& h) { return start_service("Orvanta", h); },
       "启动服务失败: Permission denied (os error 13)",
       1},
      {"missing service",
       1,
       {},
       [](ServiceHost& h) { return start_service("Gone", h); },
       "找不到 Windows 服务：Gone: No such file or directory (os error 2)",
       0},
      {"manager refused",
       4,
       {"connect"},
       [](ServiceHost& h) { return uninstall_service("Orvanta", h); },
       "打开 Windows 服务管理器失败（请使用「以管理员身份运行」执行）: Permission denied (os error 13)",
       0},
      {"query refused",
       1,
       {"query_status"},
       [](ServiceHost& h) { return start_service("Orvanta", h); },
       "Permission denied (os error 13)",
       0},
      {"delete refused",
       1,
       {"remove"},
       [](ServiceHost& h) { return uninstall_service("Orvanta", h); },
       "卸载 Windows 服务失败: Permission denied (os error 13)",
       0},
      {"restart refused",
       4,
       {"restart"},
       [](ServiceHost& h) { return restart_service("Orvanta", h); },
       "发送重启指令失败: Permission denied (os error 13)",
       0},
      {"restart of a missing service",
       4,
       {},
       [](ServiceHost& h) { return restart_service("Gone", h); },
       "找不到 Windows 服务：Gone: No such file or directory (os error 2)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wipes services, refusals and recorded calls, so the counts of one case do not reach the
    // next.
    manager_->save({});
    FakeService s = running();
    s.state = c.state;
    put_service("Orvanta", s);
    refuse(c.refuse);
    auto h = host();
    const auto result = c.run(h);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.error);
    EXPECT_EQ(count_calls("start"), c.start_calls);
    // A command that fails at these steps prints nothing; the error is its whole result.
    EXPECT_EQ(take_out(), "");
  }
}

TEST_F(WinServiceTest, StartAndRestart) {
  auto h = host();
  put_service("Orvanta", running());
  // Starting a running service succeeds without a start call, and the message says that it was
  // already running.
  ASSERT_TRUE(start_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已在运行中。\n");
  EXPECT_EQ(count_calls("start"), 0u);

  // One restart job of the host, no stop and start of our own; done once
  // another process of the service runs.
  const std::uint32_t old_pid = service("Orvanta")->pid;
  ASSERT_TRUE(restart_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已优雅停止。\n服务 Orvanta 已启动。\n");
  EXPECT_EQ(service("Orvanta")->state, 4u);
  // Running alone proves nothing, as the service was running before; a new process id shows that
  // the restart took place.
  EXPECT_NE(service("Orvanta")->pid, old_pid);
  EXPECT_EQ(count_calls("restart"), 1u);
  EXPECT_EQ(count_calls("stop"), 0u);
  EXPECT_EQ(count_calls("start"), 0u);

  // The host takes the job up late: the old process still answering does not count.
  FakeService queued = running();
  // The old process goes on reporting Running for a few polls. A wait that looked at the state
  // alone would end at once with the old pid.
  queued.restart_queued = 3;
  put_service("Orvanta", queued);
  ASSERT_TRUE(restart_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已优雅停止。\n服务 Orvanta 已启动。\n");
  EXPECT_NE(service("Orvanta")->pid, queued.pid);
  EXPECT_EQ(service("Orvanta")->state, 4u);

  FakeService stopped = running();
  // Restarting a stopped service works too; the first line then says that it was stopped already.
  stopped.state = 1;
  put_service("Orvanta", stopped);
  ASSERT_TRUE(restart_service("Orvanta", h));
  EXPECT_EQ(take_out(), "服务 Orvanta 已停止。\n服务 Orvanta 已启动。\n");

  FakeService never_restarts = running();
  // The restart is accepted but the service hangs in StartPending, so the wait for Running ends
  // with the time-out and names that state.
  never_restarts.stuck = true;
  put_service("Orvanta", never_restarts);
  const auto not_restarted = restart_service("Orvanta", h);
  ASSERT_FALSE(not_restarted);
  EXPECT_EQ(not_restarted.error().full(), "等待服务进入 Running 状态超时（当前 StartPending）");

  FakeService stuck = running();
  stuck.state = 1;
  stuck.stuck = true;
  put_service("Orvanta", stuck);
  const auto timed_out = start_service("Orvanta", h);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().full(), "等待服务进入 Running 状态超时（当前 StartPending）");
}

TEST_F(WinServiceTest, UninstallStopsFirstAndKeepsTheRegistrationOnTimeOut) {
  auto h = host();
  FakeService stuck = running();
  stuck.stuck = true;
  put_service("Orvanta", stuck);
  const auto timed_out = uninstall_service("Orvanta", h);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().full(), "等待服务进入 Stopped 状态超时（当前 StopPending）");
  // The progress line is printed before the wait, so it stays in the output even when the stop
  // times out.
  EXPECT_EQ(take_out(), "正在优雅停止服务 Orvanta…\n");
  // Removal comes after a confirmed stop; on a time-out the entry stays and the command can be
  // tried again.
  EXPECT_TRUE(service("Orvanta"));

  fs::create_directories(root_ / "data");
  // Replaces the stuck entry with one that does stop, so the same command can now run to its end.
  put_service("Orvanta", running());
  ASSERT_TRUE(uninstall_service("Orvanta", h));
  EXPECT_EQ(take_out(), "正在优雅停止服务 Orvanta…\n已卸载 Windows 服务：Orvanta（数据目录 data/ 已保留未删）。\n");
  EXPECT_FALSE(service("Orvanta"));
  // Uninstalling removes the registration and leaves the data folder where it is, as the printed
  // line promises.
  EXPECT_TRUE(fs::is_directory(root_ / "data"));
}

}  // namespace
}  // namespace vexa::server::service
