/*
 * Drives the reply that opens the data directory, first by calling open_data_dir_reply with
 * hand-built state and headers, then through a running server, and last by testing the real
 * desktop launcher underneath it. A fake launcher records the folders it is asked to open, so a
 * refusal is proved by an empty record as well as by the 403. The launcher tests replace PATH, so
 * the program they start is a script of their own or none at all.
 */
#include "vexa-server/src/api/open_data_dir.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
using server::testing::FakeFolderLauncher;

// The message is pasted in unescaped, which matches the reply only while it holds no character
// that JSON must escape.
const std::string kRefused = R"({"error":")" + std::string(kOpenDataDir) + "\"}";

class OpenDataDirTest : public vexa::testing::TempDirTest {
 protected:
  // Only the mode and the data directory are set; the other members keep their defaults.
  net::AppState state(std::string_view mode, fs::path data_dir) const {
    net::AppState s;
    s.mode = mode;
    s.data_dir = std::move(data_dir);
    return s;
  }
  // An absent value leaves the header out altogether, which is a different case from a header with
  // empty text.
  static net::Headers headers(std::optional<std::string> peer_ip, std::optional<std::string> host) {
    net::Headers h;
    if (peer_ip) h.add(std::string(net::kPeerIpHeader), *peer_ip);
    if (host) h.add("host", *host);
    return h;
  }
};

TEST_F(OpenDataDirTest, RefusesEverythingButTheServersOwnConsole) {
  struct Case {
    std::string_view mode;
    std::optional<std::string> peer;
    std::optional<std::string> host;
  };
  // Console mode, a loopback peer and a loopback Host are all needed. The rows break these in
  // turn: a remote peer with and without Host, a LAN address as Host, no peer at all, and a mode
  // other than console with everything else local.
  const Case cases[] = {
      {"console", "192.168.1.20", "192.168.1.5:8620"},    {"console", "192.168.1.20", std::nullopt},
      {"console", "127.0.0.1", "192.168.1.5:8620"},       {"console", std::nullopt, "127.0.0.1:8620"},
      {"windows_service", "127.0.0.1", "127.0.0.1:8620"},
  };
  FakeFolderLauncher launcher;
  for (const Case& c : cases) {
    const net::Response res = open_data_dir_reply(state(c.mode, dir_ / "data"), headers(c.peer, c.host), launcher);
    EXPECT_EQ(res.status, 403) << c.mode << " " << c.peer.value_or("-") << " " << c.host.value_or("-");
    EXPECT_EQ(res.body, kRefused);
  }
  EXPECT_TRUE(launcher.opened().empty());
  // The refusal has to come before the folder is created, or a refused call would still change the
  // disk.
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

TEST_F(OpenDataDirTest, RecreatesTheFolderAndOpensIt) {
  FakeFolderLauncher launcher;
  const fs::path data = dir_ / "gone" / "数据";
  const net::Response res =
      open_data_dir_reply(state("console", data), headers("127.0.0.1", "localhost:8620"), launcher);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"path":")" + data.string() + "\"}");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(launcher.opened(), std::vector<fs::path>{data});
}

TEST_F(OpenDataDirTest, FailuresOfTheFolderAndTheLauncherAnswer500) {
  // A regular file stands where a parent directory is needed, so creating "file/data" fails with
  // error 20. The temporary stream closes at the end of the statement, so the file is there before
  // the call.
  std::ofstream(dir_ / "file") << "x";
  FakeFolderLauncher launcher;
  // A "::1" peer without a Host passes the local check, so the answer is the folder's 500 and not
  // a 403.
  const net::Response blocked =
      open_data_dir_reply(state("console", dir_ / "file" / "data"), headers("::1", std::nullopt), launcher);
  EXPECT_EQ(blocked.status, 500);
  EXPECT_EQ(blocked.body, R"x({"error":"无法访问数据目录：Not a directory (os error 20)"})x");
  EXPECT_TRUE(launcher.opened().empty());

  // Here the folder can be created and the launcher fails instead; its message is kept and only
  // the prefix differs from the case above.
  FakeFolderLauncher failing(core::Error("No such file or directory (os error 2)", core::ErrorKind::kInternal));
  const net::Response res = open_data_dir_reply(state("console", dir_ / "data"), headers("::1", std::nullopt), failing);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"x({"error":"打开数据目录失败：No such file or directory (os error 2)"})x");
}

TEST_F(OpenDataDirTest, OverHttpARemoteCallerStartsNothing) {
  core::AsyncRuntime runtime{2, 1};
  auto launcher = std::make_shared<FakeFolderLauncher>();
  const fs::path data = dir_ / "data";
  process::App app = process::build_app(data, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                                        process::AppContext{runtime.executor(), runtime.blocking()}, launcher)
                         .value();
  server::testing::TestServer server(net::Router(*app.router), net::HttpServerOptions{});
  server::testing::HttpTestClient client(server.port());

  // The test client connects over loopback, so the LAN address in Host is what brings about this
  // refusal.
  const auto lan_host = client.request("POST", "/api/system/open-data-dir", {{"host", "192.168.1.5:8620"}});
  ASSERT_TRUE(lan_host);
  EXPECT_EQ(lan_host->status, 403);
  EXPECT_EQ(lan_host->body, kRefused);
  // A peer stamp sent by the client is replaced by the real peer.
  net::Request remote = net::Request::make("POST", "/api/system/open-data-dir");
  // A loopback connection cannot show a remote peer, so this request goes straight to the router
  // with its peer address set by hand.
  remote.peer_ip = "192.168.1.20";
  remote.headers.add(std::string(net::kPeerIpHeader), "127.0.0.1");
  EXPECT_EQ(runtime.block_on(app.router->handle(std::move(remote))).status, 403);
  EXPECT_TRUE(launcher->opened().empty());

  // The same client with its default Host succeeds. The single entry in the record below also
  // shows that neither refused request opened anything.
  const auto local = client.request("POST", "/api/system/open-data-dir");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
  EXPECT_EQ(local->body, R"({"ok":true,"path":")" + data.string() + "\"}");
  EXPECT_EQ(launcher->opened(), std::vector<fs::path>{data});
}

// The desktop launcher over a stand-in "xdg-open" first on PATH that writes
// its arguments, one a line, beside itself.
TEST_F(OpenDataDirTest, TheDesktopLauncherPassesTheFolderAsOneArgument) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path script = bin / "xdg-open";
  // The arguments go to a temporary name that is then renamed, so a reader that waits for the file
  // to exist finds it complete. mv is given by its full path because PATH will hold only the
  // script's directory.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                        << "/bin/mv \"$0.args.tmp\" \"$0.args\"\n";
  ::chmod(script.c_str(), 0755);
  // The space would split the name in an unquoted command line, and a shell would run the part
  // after the semicolon and leave a file "pwned".
  const fs::path folder = dir_ / "a b;$(touch pwned)";
  vexa::testing::ScopedEnv path("PATH", bin.c_str());

  ASSERT_TRUE(launch::desktop_folder_launcher()->open(folder));
  const fs::path args = bin / "xdg-open.args";
  // The script may still be running when open returns, so the result is polled for up to 200 × 25
  // ms = 5 s.
  for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // One line means one argument; a split name would give two or more.
  EXPECT_EQ(read(args), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(bin / "pwned"));
}

TEST_F(OpenDataDirTest, TheDesktopLauncherReportsAMissingProgram) {
  // PATH names one directory with nothing in it, so the lookup fails with error 2, and open must
  // report that to its caller rather than succeed.
  fs::create_directories(dir_ / "empty");
  vexa::testing::ScopedEnv path("PATH", (dir_ / "empty").c_str());
  const auto opened = launch::desktop_folder_launcher()->open(dir_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vexa::server::api
