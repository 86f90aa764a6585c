/*
 * Requests saved drawings through the application's router, without a socket, and checks the page,
 * its headers and the single 404 given for any id tried here that yields no drawing. Each test
 * works in a data folder of its own process, which the fixture empties before building the app and
 * removes afterwards.
 */
#include "vexa-server/src/api/agent_widgets.hpp"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/widget_files.hpp"
#include "vexa-agent/src/widget_page.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotFound = R"({"error":"找不到该画图记录（系统最多保留最近 50 张对话画图）"})";

class AgentWidgetsTest : public ::testing::Test {
 protected:
  AgentWidgetsTest() {
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal below clears what an earlier process with the same id may have left.
    data_ = fs::path(::testing::TempDir()) / ("agent-widgets-test-" + std::to_string(::getpid()));
    fs::remove_all(data_);
    app_ = process::build_app(data_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking()},
                              std::make_shared<testing::FakeFolderLauncher>())
               .value();
  }
  ~AgentWidgetsTest() override { fs::remove_all(data_); }

  fs::path widgets() const { return app_.state.data_dir / "widgets"; }

  net::Response get(std::string target, std::string peer = "127.0.0.1") {
    net::Request req = net::Request::make("GET", std::move(target));
    req.peer_ip = std::move(peer);
    return runtime_.block_on(app_.router->handle(std::move(req)));
  }

  core::AsyncRuntime runtime_{2, 1};
  fs::path data_;
  process::App app_;
};

TEST_F(AgentWidgetsTest, AStoredDrawingIsServedRebuiltWithItsSafetyHeaders) {
  auto saved = agent::widget::save_widget_page(widgets(), "冷冻站", "<svg viewBox=\"0 0 680 40\"></svg>");
  ASSERT_TRUE(saved);
  // A remote browser may read drawings too.
  const net::Response res = get("/api/agent/widgets/" + saved->id, "192.0.2.7");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.headers.get("cache-control"), "no-store, no-cache, must-revalidate");
  // Without allow-same-origin the sandbox gives the page an opaque origin: its scripts run, but
  // they cannot read the application's cookies or storage. Dropping this header would let a
  // drawing act as part of the console.
  EXPECT_EQ(res.headers.get("content-security-policy"), "sandbox allow-scripts; form-action 'none'");
  EXPECT_EQ(res.headers.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(res.body, agent::widget::build_widget_page("冷冻站", "<svg viewBox=\"0 0 680 40\"></svg>"));
}

TEST_F(AgentWidgetsTest, RefusedUnknownAndUnreadableIdsAnswerTheSame404) {
  fs::create_directories(widgets());
  // The files make the 404s meaningful: secret.html really lies one folder above widgets,
  // .hidden.html exists, latin1.html is not valid UTF-8 and folder.html is a directory. In the
  // ids, %2F, %5C and %3A decode to a slash, a backslash and a colon. The last id decodes to a
  // name with a non-ASCII character for which there is no file.
  std::ofstream(app_.state.data_dir / "secret.html") << "<p>outside</p>";
  std::ofstream(widgets() / ".hidden.html") << "<p>hidden</p>";
  std::ofstream(widgets() / "latin1.html") << "\xe9t\xe9";
  fs::create_directory(widgets() / "folder.html");
  for (std::string_view id : {"..%2Fsecret", "a%2Fb", "a%5Cb", "c:x", "c%3Asecret", ".hidden", "missing", "latin1",
                              "folder", "1765966800123-%E8%BF%917"}) {
    const net::Response res = get("/api/agent/widgets/" + std::string(id));
    EXPECT_EQ(res.status, 404) << id;
    EXPECT_EQ(res.body, kNotFound) << id;
    EXPECT_EQ(res.headers.get("content-type"), "application/json") << id;
  }
}

}  // namespace
}  // namespace vexa::server::api
