#include "vexa-server/src/process/dispatch.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vexa-core/version.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/settings.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome dispatch(std::vector<std::string> argv) {
  std::ostringstream out, err;
  const int code = main_dispatch(argv, out, err);
  return {code, out.str(), err.str()};
}

using DispatchTest = vexa::testing::TempDirTest;

TEST_F(DispatchTest, FaceChoice) {
  struct Case {
    std::vector<std::string> argv;
    bool client;
    int client_code = 0;
    std::string client_out = {};
  };
  vexa::testing::ScopedEnv no_server("VEXA_SERVER", nullptr);
  // The client's tool calls aim at a port nothing listens on.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port());
  const std::string version = std::string(R"({"cli_version":")") + core::kVersion + R"(","ok":true,"server":")";
  const std::string unreachable =
      "{\"error\":\"连不上 VEXA 服务 " + nobody +
      "：服务没在跑，或地址不对（--server 指定）\",\"ok\":false,\"running\":false,\"server\":\"" + nobody + "\"}\n";
  const std::vector<Case> cases = {
      {{"/opt/VEXA.EXE", "--version"}, true, 0, version + "http://127.0.0.1:8620\"}\n"},
      {{"./Vexa", "--version", "--server", "h:1"}, true, 0, version + "http://h:1\"}\n"},
      {{"/opt/vexa.cli.exe", "--version"}, false},
      {{"orvanta", "cli", "--version"}, true, 0, version + "http://127.0.0.1:8620\"}\n"},
      {{"orvanta", "vexa_tags_list", "--server", nobody}, true, 1, unreachable},
      {{"orvanta", "plugin__p1__t", "--server", nobody}, true, 1, unreachable},
      {{"orvanta", "--version"}, false},
  };
  for (const auto& c : cases) {
    const Outcome r = dispatch(c.argv);
    if (c.client) {
      EXPECT_EQ(r.code, c.client_code) << c.argv[0] << " " << c.argv[1];
      EXPECT_EQ(r.out, c.client_out) << c.argv[0] << " " << c.argv[1];
    } else {
      EXPECT_EQ(r.code, 0) << c.argv[0];
      EXPECT_EQ(r.out, std::string("orvanta ") + core::kVersion + "\n");
    }
  }
  EXPECT_EQ(dispatch({"orvanta", "vexa"}).code, 2) << "no underscore: the server grammar refuses it";
}

TEST_F(DispatchTest, InitConfigRefusesToOverwriteWithoutForce) {
  const fs::path out = dir_ / "sub" / "config.toml";
  const Outcome first = dispatch({"orvanta", "--listen", "0.0.0.0:9000", "init-config", "--out", out.string()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "已生成配置文件：" + out.string() + "\n");
  const std::string text = read(out);
  EXPECT_NE(text.find("\nlisten = \"0.0.0.0:9000\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nlog_level = \"info\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nlog_retention_days = 14\n"), std::string::npos);

  const Outcome again = dispatch({"orvanta", "init-config", "--out", out.string()});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: 配置文件 " + out.string() + " 已存在（如需覆盖请加 --force）\n");
  EXPECT_EQ(read(out), text);

  const Outcome forced = dispatch({"orvanta", "--data-dir", "/d2", "init-config", "--out", out.string(), "--force"});
  EXPECT_EQ(forced.code, 0);
  EXPECT_NE(read(out).find("\nlisten = \"127.0.0.1:8620\"\n"), std::string::npos);
  EXPECT_NE(read(out).find("\ndata_dir = \"/d2\"\n"), std::string::npos);

  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(dispatch({"orvanta", "init-config", "--out", (dir_ / "folder").string()}).code, 1);
}

TEST_F(DispatchTest, InstallCliLinksTheProgram) {
  const Outcome r = dispatch({"orvanta", "install-cli", "--dir", (dir_ / "bin").string()});
  ASSERT_EQ(r.code, 0) << r.out;
  const fs::path link = dir_ / "bin" / "vexa";
  const fs::path program = fs::canonical("/proc/self/exe");
  EXPECT_EQ(fs::read_symlink(link), program);
  EXPECT_EQ(r.out, "{\"changed\":true,\"note\":\"把 " + (dir_ / "bin").string() +
                       " 加进 PATH 后，任意位置都能用 vexa\",\"ok\":true,\"path\":\"" + link.string() +
                       "\",\"target\":\"" + program.string() + "\"}\n");

  const Outcome again = dispatch({"orvanta", "install-cli", "--dir", (dir_ / "bin").string(), "--if-missing"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "{\"changed\":false,\"ok\":true,\"path\":\"" + link.string() + "\"}\n");

  std::ofstream(dir_ / "file") << "x";
  const Outcome bad = dispatch({"orvanta", "install-cli", "--dir", (dir_ / "file").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out.rfind("{\"error\":\"写不了 " + (dir_ / "file" / "vexa").string() + "：", 0), 0u) << bad.out;
  EXPECT_NE(bad.out.find("\"ok\":false"), std::string::npos);
  EXPECT_EQ(bad.err, "");
}

TEST_F(DispatchTest, UncreatableDataDirEndsBeforeAnyLogExists) {
  std::ofstream(dir_ / "file") << "x";
  vexa::testing::ScopedEnv cfg("VEXA_CONFIG", " ");
  const Outcome r = dispatch({"orvanta", "--data-dir", (dir_ / "file" / "data").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: 创建数据目录失败：" + (dir_ / "file" / "data").string() + "\n\nCaused by:\n    ", 0),
            0u)
      << r.err;
}

TEST_F(DispatchTest, ReceiveSwitchesOnWithAKeyAndPrintsTheState) {
  vexa::testing::ScopedEnv cfg("VEXA_CONFIG", " ");
  const fs::path data = dir_ / "fresh" / "data";
  const Outcome on = dispatch({"orvanta", "receive", "--enable", "--data-dir", data.string()});
  ASSERT_EQ(on.code, 0) << on.err;
  const push::ReceiveSettings stored = push::load_receive_settings(data);
  ASSERT_TRUE(stored.enabled);
  EXPECT_EQ(on.out, "数据目录：" + data.string() + "\n接收下发：已打开\n接收口令：" +
                        push::format_receive_key(stored.key) + "（" + stored.key_created_at +
                        " 生成；在发起下发的那台 VEXA 添加本机时填）\n");
  EXPECT_EQ(push::format_receive_key(stored.key).size(), 19u);

  push::log_receive_event(data, "192.0.2.1", "", "试连", true, "");
  push::log_receive_event(data, "192.0.2.2", "A", "下发", false, "口令不对（或请求被改过）");
  const Outcome shown = dispatch({"orvanta", "receive", "--data-dir", data.string()});
  ASSERT_EQ(shown.code, 0);
  const auto events = push::load_receive_settings(data).events;
  EXPECT_NE(shown.out.find("\n  " + events[0].at + " 192.0.2.2 下发 失败：口令不对（或请求被改过）\n  " + events[1].at +
                           " 192.0.2.1 试连 成功\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(push::load_receive_settings(data).key, stored.key) << "showing changes nothing";

  const Outcome rotated = dispatch({"orvanta", "receive", "--disable", "--rotate", "--data-dir", data.string()});
  ASSERT_EQ(rotated.code, 0);
  const push::ReceiveSettings after = push::load_receive_settings(data);
  EXPECT_FALSE(after.enabled);
  EXPECT_NE(after.key, stored.key);
  EXPECT_NE(rotated.out.find("接收下发：已关闭\n接收口令：" + push::format_receive_key(after.key)), std::string::npos);

  EXPECT_EQ(dispatch({"orvanta", "receive", "--enable", "--disable", "--data-dir", data.string()}).code, 2);
}

TEST_F(DispatchTest, ReceiveWithoutAKeyShowsNone) {
  vexa::testing::ScopedEnv cfg("VEXA_CONFIG", " ");
  const Outcome r = dispatch({"orvanta", "receive", "--data-dir", dir_.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "数据目录：" + dir_.string() + "\n接收下发：已关闭\n");
  EXPECT_FALSE(fs::exists(dir_ / push::kReceiveFile));
}

// Typed in a console, `service run` ends at once: no service host started
// this process, so nothing is set up (the process does not take over the
// orphans of what it starts) and no log folder appears.
TEST_F(DispatchTest, ServiceRunTypedInAConsoleIsRefused) {
  vexa::testing::ScopedEnv invocation("INVOCATION_ID", nullptr);
  vexa::testing::ScopedEnv notify("NOTIFY_SOCKET", nullptr);
  vexa::testing::ScopedEnv root("VEXA_DATA_ROOT", dir_.c_str());
  const Outcome r = dispatch({"orvanta", "service", "run"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind(
                "Error: 连接 Windows 服务调度器失败（`service run` 仅由 Windows SCM 启动调用）\n\nCaused by:\n    ", 0),
            0u)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
  int subreaper = -1;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
  EXPECT_EQ(subreaper, 0);
}

}  // namespace
}  // namespace vexa::server::process
