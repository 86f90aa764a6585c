/*
 * Calls the handlers that list, install, uninstall and launch AI clients directly, with requests
 * built by hand, and checks both the answers and what is left on disk. The endpoint fixture makes
 * a fresh application state per request from its members, adds the caller's peer address and host,
 * and blocks until the handler has answered. Mode and launcher are read at that moment, so a test
 * changes them between requests to get another situation. The launch fixture adds a clipboard stub
 * that records what it was given. Config files and skills go under a temporary home folder, whose
 * contents show whether a refused request wrote anything.
 */
#include "vexa-server/src/api/clients_api.hpp"
#include "vexa-server/src/api/api_error.hpp"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/tests/clients_fixture.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"

namespace vexa::server::clients {
namespace {

TEST(CheckLocalManageableTest, OnlyTheServersOwnDesktopPasses) {
  const std::string as_service(api::kClientsAsService);
  // An absent peer or host means that the header is not sent at all, which is judged differently
  // from an empty value.
  struct Case {
    std::string_view mode;
    std::optional<std::string> peer;  // the stamp
    std::optional<std::string> host;
    std::optional<std::string> refusal;  // none: accepted
  };
  // The mode is judged first: a service refuses even a loopback caller, and a remote one gets the
  // service reason too. After that both the peer and a readable host must be local. The whole 127
  // range counts for the peer, and localhost matches in any letter case. The refusal names the
  // host, or an empty text when the host is absent or unreadable.
  const Case cases[] = {
      {"console", "127.0.0.1", "127.0.0.1:8620", std::nullopt},
      {"console", "::1", "[::1]:8620", std::nullopt},
      {"console", "127.0.0.5", "LocalHost", std::nullopt},
      {"console", "127.0.0.1", std::nullopt, std::nullopt},
      {"console", "127.0.0.1", "", std::nullopt},
      // A host that is no printable ASCII is not judged; the peer decides.
      {"console", "127.0.0.1", "主机", std::nullopt},
      {"windows_service", "127.0.0.1", "127.0.0.1:8620", as_service},
      {"windows_service", "192.168.1.20", "192.168.1.5", as_service},
      {"console", "192.168.1.20", "127.0.0.1:8620", api::clients_remote("127.0.0.1:8620")},
      {"console", "127.0.0.1", "192.168.1.5:8620", api::clients_remote("192.168.1.5:8620")},
      // A name that merely begins with "127." may resolve anywhere.
      {"console", "127.0.0.1", "127.example.com", api::clients_remote("127.example.com")},
      {"console", std::nullopt, "localhost", api::clients_remote("localhost")},
      {"console", "not-an-ip", "localhost", api::clients_remote("localhost")},
      {"console", std::nullopt, std::nullopt, api::clients_remote("")},
      {"console", "10.0.0.2", std::nullopt, api::clients_remote("")},
      {"console", "10.0.0.2", "主机", api::clients_remote("")},
  };
  for (const Case& c : cases) {
    net::Headers headers;
    // The peer stamp is a header here, so leaving it out is how a request of unknown origin is
    // made; such a request is refused.
    if (c.peer) headers.add(std::string(net::kPeerIpHeader), *c.peer);
    if (c.host) headers.add("Host", *c.host);
    const std::string label = fmt::format("{} peer={} host={}", c.mode, c.peer.value_or("-"), c.host.value_or("-"));
    const auto verdict = api::check_local_manageable(c.mode, headers);
    // Has to stop the test on a mismatch, because error() is read below only on the strength of
    // this check.
    ASSERT_EQ(verdict.has_value(), !c.refusal) << label;
    if (c.refusal) {
      EXPECT_EQ(verdict.error().message(), *c.refusal) << label;
      EXPECT_EQ(verdict.error().kind(), core::ErrorKind::kForbidden) << label;
    }
  }
}

TEST(ClientsErrorResponseTest, IsTheCompactErrorBody) {
  const net::Response r = api::error_response(400, "MCP 地址缺少主机名 \"x\"");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
  // Quotes are escaped, while the Chinese text stays as plain UTF-8 and no spaces are added.
  EXPECT_EQ(r.body, "{\"error\":\"MCP 地址缺少主机名 \\\"x\\\"\"}");
}

namespace json = core::json;
namespace fs = std::filesystem;

// Who a request claims to come from: the peer stamp and the Host header. The views point at string
// literals, so the constants below can be built at compile time.
struct Caller {
  std::string_view peer;
  std::string_view host;
};
constexpr Caller kLocal{"127.0.0.1", "127.0.0.1:8620"};
constexpr Caller kRemote{"192.0.2.10", "192.0.2.10:8620"};

// Runs one endpoint at a time against the temporary home of ClientHomeTest. No network is
// involved: a handler is called as a function with a state and a request.
class ClientsEndpointTest : public ClientHomeTest {
 protected:
  // Built anew for each request from the members, so a new mode_ or launcher_ takes effect with
  // the next call. The lock is shared between these states, which is what makes separate requests
  // wait for one another.
  net::AppState state() const {
    net::AppState s;
    s.data_dir = dir_ / "data";
    s.mode = mode_;
    s.blocking = runtime_.blocking();
    s.write_lock = lock_;
    s.server_addr = std::make_shared<net::ServerAddrCell>(std::nullopt);
    s.folders = launcher_;
    return s;
  }
  template <typename Handler>
  net::Response call(Handler handler, std::string target, std::string body = {}, Caller caller = kLocal) {
    // Only an empty body together with the listing's path and its question mark makes a GET;
    // everything else is sent as a POST.
    net::Request req = net::Request::make(body.empty() && target.starts_with("/api/clients?") ? "GET" : "POST", target);
    req.headers.add(std::string(net::kPeerIpHeader), std::string(caller.peer));
    req.headers.add("host", std::string(caller.host));
    if (!body.empty()) req.headers.add("content-type", "application/json");
    req.body = std::move(body);
    // Blocks the calling thread until the handler has finished, so overlapping requests need a
    // thread each.
    return runtime_.block_on(handler(state(), std::move(req)));
  }
  net::Response list(std::string query = "", Caller caller = kLocal) {
    // The question mark stays even without a query, since call() recognises the listing by it.
    return call(api::list_clients, "/api/clients?" + query, {}, caller);
  }
  net::Response install(std::string body, Caller caller = kLocal) {
    return call(api::install_client, "/api/clients/install", std::move(body), caller);
  }
  static json::Value parsed(const net::Response& r) {
    auto v = json::parse_content(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? std::move(*v) : json::Value();
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* f = v.as_object().find(key);
    return f && f->kind() == json::Kind::kString ? f->as_string() : std::string("<none>");
  }
  // Anything but a true boolean reads as false, including a missing key.
  static bool flag(const json::Value& v, std::string_view key) {
    const json::Value* f = v.as_object().find(key);
    return f && f->kind() == json::Kind::kBool && f->as_bool();
  }
  // Returns a reference into the answer, so the parsed answer must be kept in a variable for as
  // long as the entry is used.
  static const json::Value& client(const json::Value& answer, std::string_view id) {
    for (const json::Value& c : answer.as_object().find("clients")->as_array()) {
      if (text(c, "id") == id) return c;
    }
    // Static, so that the reference returned after a failed search stays valid.
    static const json::Value none;
    ADD_FAILURE() << "no client " << id;
    return none;
  }

  // Mutable because state() is const and still needs the runtime's blocking part. It stands before
  // lock_, whose initialiser uses its executor, and is therefore also destroyed after it.
  mutable core::AsyncRuntime runtime_{2, 2};
  std::shared_ptr<core::AsyncMutex> lock_ = std::make_shared<core::AsyncMutex>(runtime_.executor());
  std::string_view mode_ = "console";
  std::shared_ptr<testing::FakeFolderLauncher> launcher_ = std::make_shared<testing::FakeFolderLauncher>();
};

TEST_F(ClientsEndpointTest, TheListingScansElevenClientsForALocalCaller) {
  const net::Response r = list();
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = parsed(r);
  // The keys are collected in the order of the answer, so the comparison fixes their order as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"local_manageable", "local_reason", "server_mcp_url", "effective_mcp_url",
                                            "platform", "skills", "clients"}));
  EXPECT_TRUE(flag(v, "local_manageable"));
  EXPECT_TRUE(v.as_object().find("local_reason")->is_null());
  EXPECT_EQ(text(v, "server_mcp_url"), "http://127.0.0.1:8620/mcp");
  EXPECT_EQ(text(v, "effective_mcp_url"), "http://127.0.0.1:8620/mcp");
  EXPECT_EQ(text(v, "platform"), std::string(net::kPlatform));
  const json::Array& skills = v.as_object().find("skills")->as_array();
  ASSERT_EQ(skills.size(), 2U);
  EXPECT_EQ(text(skills[0], "name"), "orvanta-modeling");
  EXPECT_EQ(text(skills[0], "title"), "画面建模、自动绑点与截图自查手册");
  EXPECT_EQ(text(skills[1], "name"), "orvanta-governance");
  EXPECT_EQ(text(skills[1], "title"), "点表、报警、历史与 OEE 运维治理手册");
  const json::Array& clients = v.as_object().find("clients")->as_array();
  // Stops the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(clients.size(), kClientIds.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(text(clients[i], "id"), kClientIds[i]);
    EXPECT_EQ(clients[i].as_object().size(), 20U);
    EXPECT_NE(text(clients[i], "config_path"), "") << i;
  }
}

TEST_F(ClientsEndpointTest, TheAddressToScanForComesFromTheQuery) {
  struct Case {
    std::string query;
    int status;
    std::string effective;  // or the error
  };
  const Case cases[] = {
      {"mcp_url=%20%20", 200, "http://127.0.0.1:8620/mcp"},
      {"mcp_url=http://10.0.0.5:9000/", 200, "http://10.0.0.5:9000/mcp"},
      {"mcp_url=10.0.0.5", 400, "MCP 地址必须以 http:// 或 https:// 开头"},
      {"other=1", 200, "http://127.0.0.1:8620/mcp"},
  };
  for (const Case& c : cases) {
    const net::Response r = list(c.query);
    ASSERT_EQ(r.status, c.status) << c.query << " " << r.body;
    // A good answer and a refusal carry their text under different keys, so the status picks the
    // key to read.
    EXPECT_EQ(text(parsed(r), r.status == 200 ? "effective_mcp_url" : "error"), c.effective) << c.query;
  }
  // The same parameter given twice is refused, not settled by taking the first or the last.
  EXPECT_EQ(list("mcp_url=a&mcp_url=b").status, 400);
}

TEST_F(ClientsEndpointTest, ACallerElsewhereGetsRemoteCardsAndTheReason) {
  // The home folder does hold an orvanta entry for this client. The cards below must nevertheless
  // say not installed and name no config path, which shows that nothing found here is told to such
  // a caller.
  put(home_ / ".claude.json", R"({"mcpServers":{"orvanta":{"type":"http","url":"http://x/mcp"}}})");
  struct Case {
    std::string name;
    Caller caller;
    std::string_view mode;
    std::string reason;
  };
  // One row fails on the caller and the other on the mode alone, with a local caller. Both still
  // get status 200: the listing gives the reason in local_reason and does not refuse.
  const Case cases[] = {
      {"remote host", kRemote, "console", api::clients_remote("192.0.2.10:8620")},
      {"service", kLocal, "windows_service", std::string(api::kClientsAsService)},
  };
  for (const Case& c : cases) {
    mode_ = c.mode;
    const net::Response r = list("", c.caller);
    ASSERT_EQ(r.status, 200) << r.body;
    const json::Value v = parsed(r);
    EXPECT_FALSE(flag(v, "local_manageable")) << c.name;
    EXPECT_EQ(text(v, "local_reason"), c.reason) << c.name;
    const json::Value& claude = client(v, "claude");
    EXPECT_FALSE(flag(claude, "installed")) << c.name;
    EXPECT_EQ(text(claude, "config_path"), "") << c.name;
    EXPECT_EQ(text(claude, "launch_label"), "切到 Claude Code 粘贴") << c.name;
  }
}

TEST_F(ClientsEndpointTest, InstallAndUninstallAnswerTheChangeAndTheNewStatus) {
  fs::create_directories(home_ / ".claude");
  // The client name is trimmed and put in lower case before the lookup, and an unknown field does
  // no harm.
  net::Response r = install(R"({"client":" CLAUDE ","extra":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = parsed(r);
  EXPECT_EQ(text(v, "client"), "claude");
  EXPECT_EQ(text(v, "action"), "installed");
  EXPECT_EQ(text(v, "mcp_url"), "http://127.0.0.1:8620/mcp");
  // There was no .claude.json before this install, so there was nothing to back up.
  EXPECT_TRUE(v.as_object().find("backup_path")->is_null());
  // The answer's own client list already shows the change, so a caller need not ask for the
  // listing again.
  EXPECT_TRUE(flag(client(v, "claude"), "installed"));
  EXPECT_TRUE(fs::exists(home_ / ".agents" / "skills" / "orvanta-modeling" / "SKILL.md"));
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "client", "client_name", "action", "mcp_url", "config_path",
                                            "backup_path", "skills_touched", "message", "clients"}));

  // An address of null is accepted and treated as not given.
  r = call(api::uninstall_client, "/api/clients/uninstall", R"({"client":"claude","mcp_url":null})");
  ASSERT_EQ(r.status, 200) << r.body;
  v = parsed(r);
  EXPECT_EQ(text(v, "action"), "removed");
  EXPECT_FALSE(flag(client(v, "claude"), "installed"));
  // The skill folder that the install had copied goes away together with the config entry.
  EXPECT_FALSE(fs::exists(home_ / ".agents" / "skills" / "orvanta-modeling"));
}

TEST_F(ClientsEndpointTest, AnInstallCopiesTheSkillsOfTheServersEnabledPlugins) {
  // The plugin lies under the data folder that state() hands to the handler, and its manifest
  // names the skill folder with a trailing slash.
  put(dir_ / "data" / "plugins" / "alpha" / "plugin.json",
      R"({"id":"alpha","name":"演示","description":"一句话","version":"1.0.0","skills":["skills/report/"]})");
  put(dir_ / "data" / "plugins" / "alpha" / "skills" / "report" / "SKILL.md", "# 报表\n");
  fs::create_directories(home_ / ".codex");
  const net::Response r = install(R"({"client":"codex"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = parsed(r);
  EXPECT_EQ(text(v, "message"), "已成功加入 Codex（写入连接配置与 4 项实施技能），重启 Codex 后即可生效。");
  // Counts copies, not skills: the 4 named in the message go to 2 folders, which makes 8.
  EXPECT_EQ(v.as_object().find("skills_touched")->as_unsigned(), 8u);
  for (const fs::path& skills : {home_ / ".codex" / "skills", home_ / ".agents" / "skills"}) {
    EXPECT_EQ(file_text(skills / "report" / "SKILL.md"), "# 报表\n") << skills;
    // Next to the copied skill lies a marker file that holds the id of the plugin it came from.
    EXPECT_EQ(file_text(skills / "report" / ".orvanta-plugin"), "alpha") << skills;
  }
}

TEST_F(ClientsEndpointTest, RefusedRequestsWriteNothing) {
  fs::create_directories(home_ / ".claude");
  struct Case {
    std::string name;
    std::string body;
    Caller caller;
    int status;
    std::string error;  // of the {"error"} body; empty: a plain-text refusal
  };
  // The body is judged before the caller: a remote request without a client gets 422, and only a
  // well-formed one gets 403. Broken JSON is 400, while JSON of the wrong shape, a repeated key
  // included, is 422. The client name and the address come last, with 400 and a JSON error.
  const Case cases[] = {
      {"no client, remote", R"({"mcp_url":"http://x/mcp"})", kRemote, 422, ""},
      {"client not text", R"({"client":3})", kLocal, 422, ""},
      {"client twice", R"({"client":"claude","client":"codex"})", kLocal, 422, ""},
      {"not JSON", "{", kLocal, 400, ""},
      {"remote", R"({"client":"claude"})", kRemote, 403, api::clients_remote("192.0.2.10:8620")},
      {"unknown", R"({"client":"abc"})", kLocal, 400,
       "不支持的 AI 助手「abc」，可选：workbuddy, codex, claude, codebuddy, commandcode, qoder, trae, kimi, qwen, "
       "antigravity, opencode"},
      {"bad address", R"({"client":"claude","mcp_url":" ftp://x "})", kLocal, 400,
       "MCP 地址必须以 http:// 或 https:// 开头"},
  };
  for (const Case& c : cases) {
    const net::Response r = install(c.body, c.caller);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(text(parsed(r), "error"), c.error) << c.name;
    }
    // The folder made above must still be the only entry, so neither a config file nor a skills
    // folder was started before the refusal.
    EXPECT_EQ(names_in(home_), (std::vector<std::string>{".claude"})) << c.name;
  }
  // With both variables gone no home folder can be found. This comes after the loop because the
  // settings last to the end of the test, and the rows above need a home.
  vexa::testing::ScopedEnv no_client_home("VEXA_CLIENT_HOME", nullptr);
  vexa::testing::ScopedEnv no_home("HOME", nullptr);
  const net::Response r = install(R"({"client":"claude"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text(parsed(r), "error"), "无法定位当前用户主目录（未设置 HOME / USERPROFILE）");
}

TEST_F(ClientsEndpointTest, ChangesWaitForTheWriteLockAndRunOneAfterTheOther) {
  fs::create_directories(home_ / ".claude");
  fs::create_directories(home_ / ".workbuddy");
  // The test itself holds the write lock that state() hands to the handlers, so both installs
  // below must wait.
  std::optional<core::AsyncMutex::Guard> held = lock_->try_lock();
  ASSERT_TRUE(held);
  net::Response first;
  net::Response second;
  std::thread a([&] { first = install(R"({"client":"claude"})"); });
  std::thread b([&] { second = install(R"({"client":"workbuddy"})"); });
  // Gives both threads time to get as far as the lock; no config file may appear while it is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
  EXPECT_FALSE(fs::exists(home_ / ".workbuddy" / "mcp.json"));
  // Must come before the joins, because both threads are waiting for this lock and would never
  // end.
  held.reset();
  a.join();
  b.join();
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  const json::Value one = parsed(first);
  const json::Value two = parsed(second);
  // Whichever ran last saw the other's change in its status list.
  const bool claude_last = flag(client(one, "workbuddy"), "installed");
  // Exactly one of the two may be true. If claude runs first, its list lacks workbuddy, and the
  // later workbuddy answer shows claude. Two false values would mean that a status list was taken
  // outside the lock, before the other change was in.
  const bool workbuddy_last = flag(client(two, "claude"), "installed");
  EXPECT_TRUE(claude_last != workbuddy_last) << first.body << "\n" << second.body;
}

// The launch endpoint with the launcher double and a recording clipboard
// tool first on PATH.
class ClientsLaunchTest : public ClientsEndpointTest {
 protected:
  void SetUp() override {
    ClientsEndpointTest::SetUp();
    // Writing to a clipboard tool that has already ended raises SIGPIPE, which would kill the test
    // process by default. Ignored, it turns into an ordinary write error.
    old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
    clipboard_ = stub_program(dir_ / "bin", "wl-copy", recording_clipboard());
    // PATH becomes this single folder, so a clipboard tool installed on the machine is not found
    // by name through it.
    path_.emplace("PATH", (dir_ / "bin").c_str());
  }
  void TearDown() override {
    // Undone in reverse order of SetUp, with PATH and the signal handler back in place before the
    // base class cleans up.
    path_.reset();
    std::signal(SIGPIPE, old_pipe_);
    ClientsEndpointTest::TearDown();
  }
  net::Response launch(std::string body, Caller caller = kLocal) {
    return call(api::launch_client, "/api/clients/launch", std::move(body), caller);
  }
  // What the clipboard tool was given; none when it did not run.
  std::optional<std::string> copied() {
    // The stub leaves its input in a file beside itself, named after it with .in added.
    const fs::path in = clipboard_.string() + ".in";
    if (!fs::exists(in)) return std::nullopt;
    std::string text = file_text(in);
    // Removed once read, so the next call reports only a copy made since then and a row in a table
    // cannot see the one before it.
    fs::remove(in);
    return text;
  }

  fs::path clipboard_;
  // Optional, so that the change can begin in SetUp and end in TearDown, not with the object's own
  // lifetime.
  std::optional<vexa::testing::ScopedEnv> path_;
  void (*old_pipe_)(int) = SIG_DFL;
};

TEST_F(ClientsLaunchTest, AnEmptyBodyOpensWorkBuddyThroughItsAddress) {
  const net::Response r = launch("{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
  // Compared as raw text, which also fixes the order of the fields. Without a client the request
  // means workbuddy, and without a prompt nothing is copied.
  EXPECT_EQ(r.body,
            R"({"ok":true,"client":"workbuddy","client_name":"WorkBuddy","launched":true,"clipboard_copied":false,)"
            R"("method":"url:workbuddy://home","message":"已唤起 WorkBuddy，按 Ctrl+V 粘贴发送即可。"})");
  EXPECT_EQ(launcher_->addresses(), std::vector<std::string>{"workbuddy://home"});
  EXPECT_EQ(copied(), std::nullopt);
}

TEST_F(ClientsLaunchTest, ClientsAreOpenedOrNamedForAManualPaste) {
  const fs::path local = dir_ / "local";
  struct Case {
    std::string name;
    std::string body;
    bool claude_desktop;
    // How the launcher double says the opener ended: 0 lets the launch count as done, 3 makes it a
    // failure.
    std::optional<int> opener_end;
    std::string client;
    bool launched;
    bool copied;
    std::string method;
    std::string message;
    std::optional<std::string> address;  // what the launcher was asked to open
  };
  // Without its desktop folder claude is left to a manual paste and no address is tried; codex is
  // manual in both rows. A failed opener gives the same manual answer, but there the address was
  // tried. A client of null means workbuddy, and a prompt is copied only together with its flag.
  const Case cases[] = {
      {"claude without desktop", R"({"client":"claude"})", false, 0, "claude", false, false, "manual",
       "请切换到你的 Claude Code 对话框按 Ctrl+V 粘贴发送。", std::nullopt},
      {"claude desktop", R"({"client":"Claude"})", true, 0, "claude", true, false, "url:claude://",
       "已唤起 Claude Code，按 Ctrl+V 粘贴发送即可。", "claude://"},
      {"codex copies first", R"({"client":" CoDeX ","prompt":"接入","copy_to_clipboard":true})", false, 0, "codex",
       false, true, "manual", "请切换到你的 Codex 对话框按 Ctrl+V 粘贴发送。", std::nullopt},
      {"a prompt without the flag is not copied", R"({"client":"codex","prompt":"接入"})", false, 0, "codex", false,
       false, "manual", "请切换到你的 Codex 对话框按 Ctrl+V 粘贴发送。", std::nullopt},
      {"failed opener", R"({"client":null,"extra":[1]})", false, 3, "workbuddy", false, false, "manual",
       "请切换到你的 WorkBuddy 对话框按 Ctrl+V 粘贴发送。", "workbuddy://home"},
  };
  for (const Case& c : cases) {
    // Lives for one row, so LOCALAPPDATA is restored before the next one starts.
    std::optional<vexa::testing::ScopedEnv> env;
    if (c.claude_desktop) {
      fs::create_directories(local / "AnthropicClaude");
      env.emplace("LOCALAPPDATA", local.c_str());
    }
    // A new double for each row starts with an empty address list. It has to be in place before
    // launch(), which passes the current launcher_ on.
    launcher_ = std::make_shared<testing::FakeFolderLauncher>();
    launcher_->set_address_end(c.opener_end);
    const net::Response r = launch(c.body);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.body;
    const json::Value v = parsed(r);
    EXPECT_EQ(text(v, "client"), c.client) << c.name;
    EXPECT_EQ(flag(v, "launched"), c.launched) << c.name;
    EXPECT_EQ(flag(v, "clipboard_copied"), c.copied) << c.name;
    EXPECT_EQ(text(v, "method"), c.method) << c.name;
    EXPECT_EQ(text(v, "message"), c.message) << c.name;
    EXPECT_EQ(launcher_->addresses(), c.address ? std::vector<std::string>{*c.address} : std::vector<std::string>{})
        << c.name;
    // Checks the stub's own record as well, so the flag in the answer must agree with what really
    // reached the tool.
    EXPECT_EQ(copied().has_value(), c.copied) << c.name;
  }
}

TEST_F(ClientsLaunchTest, CopyOnlyCopiesAndEchoesTheClientAsSent) {
  struct Case {
    std::string body;
    std::optional<std::string> copied;
    std::string client;
    std::string message;
  };
  // With copy_only the client is only echoed, blanks and unknown names included, and is never
  // looked up. The flag copy_to_clipboard set to false does not hold the copy back. A prompt of
  // two blanks is copied as it is, while an empty or missing one is not, and that is still
  // answered with 200.
  const Case cases[] = {
      {R"({"copy_only":true,"prompt":"  "})", "  ", "", "已写入系统剪贴板"},
      {R"({"copy_only":true,"copy_to_clipboard":false,"client":" NoSuch ","prompt":"中\n😀"})", "中\n😀", " NoSuch ",
       "已写入系统剪贴板"},
      {R"({"copy_only":true,"client":"codex"})", std::nullopt, "codex", "系统剪贴板写入未成功"},
      {R"({"copy_only":true,"prompt":""})", std::nullopt, "", "系统剪贴板写入未成功"},
  };
  for (const Case& c : cases) {
    const net::Response r = launch(c.body);
    ASSERT_EQ(r.status, 200) << c.body << " " << r.body;
    const json::Value v = parsed(r);
    EXPECT_EQ(text(v, "client"), c.client) << c.body;
    EXPECT_EQ(text(v, "client_name"), "") << c.body;
    EXPECT_FALSE(flag(v, "launched")) << c.body;
    EXPECT_EQ(flag(v, "clipboard_copied"), c.copied.has_value()) << c.body;
    EXPECT_EQ(text(v, "method"), "clipboard") << c.body;
    EXPECT_EQ(text(v, "message"), c.message) << c.body;
    EXPECT_EQ(copied(), c.copied) << c.body;
  }
  // The double is the same for all rows, so one check at the end shows that none of them opened an
  // address.
  EXPECT_TRUE(launcher_->addresses().empty());
  // A clipboard tool that fails: not copied, still answered.
  stub_program(dir_ / "bin", "wl-copy", recording_clipboard(1));
  const json::Value v = parsed(launch(R"({"copy_only":true,"prompt":"x"})"));
  EXPECT_FALSE(flag(v, "clipboard_copied"));
  EXPECT_EQ(text(v, "message"), "系统剪贴板写入未成功");
}

TEST_F(ClientsLaunchTest, RefusalsComeAfterTheBodyAndBeforeAnyCopy) {
  struct Case {
    std::string name;
    std::string body;
    Caller caller;
    std::string_view mode;
    int status;
    std::string error;  // of the {"error"} body; empty: a plain-text refusal
    bool copied;
  };
  // Body shape is judged first, then mode and caller, and neither kind of refusal copies anything.
  // The client name is checked only after the copy: the unknown client gets 400 although its
  // prompt is already on the clipboard. An empty name is refused as unknown and does not fall back
  // to workbuddy, and a flag must be a real boolean, so null and the text true give 422.
  const Case cases[] = {
      {"unknown client", R"({"client":"abc","prompt":"p","copy_to_clipboard":true})", kLocal, "console", 400,
       "不支持的客户端：abc", true},
      {"empty client", R"({"client":""})", kLocal, "console", 400, "不支持的客户端：", false},
      {"remote", R"({"prompt":"p","copy_only":true})", kRemote, "console", 403, api::clients_remote("192.0.2.10:8620"),
       false},
      {"service", R"({"prompt":"p","copy_to_clipboard":true})", kLocal, "windows_service", 403,
       std::string(api::kClientsAsService), false},
      {"null flag", R"({"copy_only":null,"prompt":"p"})", kLocal, "console", 422, "", false},
      {"flag as text", R"({"copy_to_clipboard":"true","prompt":"p"})", kLocal, "console", 422, "", false},
      {"prompt a number", R"({"prompt":1})", kLocal, "console", 422, "", false},
      {"client twice", R"({"client":"codex","client":"claude"})", kLocal, "console", 422, "", false},
      {"not JSON", "{", kLocal, "console", 400, "", false},
  };
  for (const Case& c : cases) {
    mode_ = c.mode;
    const net::Response r = launch(c.body, c.caller);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    // The plain-text refusals have no JSON body, so parsing is skipped for them; parsed() would
    // fail the test.
    if (!c.error.empty()) {
      EXPECT_EQ(text(parsed(r), "error"), c.error) << c.name;
    }
    EXPECT_EQ(copied().has_value(), c.copied) << c.name;
  }
  EXPECT_TRUE(launcher_->addresses().empty());
}

}  // namespace
}  // namespace vexa::server::clients
