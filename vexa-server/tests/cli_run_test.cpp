#include "vexa-server/src/cli/run.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "vexa-server/tests/cli_fixture.hpp"

namespace vexa::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa::testing::FakeAnswer;

using CliRunTest = CliStubTest;

// The line a command prints when nothing answers at `server`.
std::string not_running_line(const std::string& server) {
  return "{\"error\":\"连不上 VEXA 服务 " + server + "：服务没在跑，或地址不对（--server 指定）\",\"ok\":false," +
         "\"running\":false,\"server\":\"" + server + "\"}\n";
}

TEST_F(CliRunTest, AServerNobodyRunsIsReportedAsNotRunning) {
  server_ = "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port());
  for (const char* command : {"tools", "status", "tags_list"}) {
    const CliOutcome r = vexa({command});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, not_running_line(server_)) << command;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliRunTest, AnHttpsAddressIsSpokenToOverTlsOnly) {
  // The stub speaks plain HTTP: a client that speaks TLS to it gets no answer.
  server_ = "https://127.0.0.1:" + std::to_string(stub_.port());
  for (const char* command : {"tools", "status"}) {
    const CliOutcome r = vexa({command});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, not_running_line(server_)) << command;
  }
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(CliRunTest, ToolsListsTheCatalogueAsReceived) {
  tools_ = R"([{"name":"vexa_b","x":1.50},{"name":"vexa_a","y":2.0}])";
  server_ = stub_.url("/mcp/");
  const CliOutcome r = vexa({"tools"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"ok":true,"server":")" + stub_.url() +
                       R"(","tools":[{"name":"vexa_b","x":1.5},{"name":"vexa_a","y":2.0}]})"
                       "\n");
  const auto requests = stub_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("mcp-session-id"), std::nullopt);
}

TEST_F(CliRunTest, StatusCopiesTheHealthMembersUnderItsOwn) {
  const std::string health = stub_.url("/api/health");
  struct Case {
    FakeAnswer answer;
    std::string out;
    int code;
  };
  const std::vector<Case> cases = {
      {json_answer(R"({"version":"0.2.0","ok":false,"server":"x","pid":12})"),
       R"({"ok":true,"pid":12,"running":true,"server":")" + server_ + R"(","version":"0.2.0"})", 0},
      {json_answer("[1,2]"), R"({"ok":true,"running":true,"server":")" + server_ + R"("})", 0},
      {json_answer("{}", 503),
       R"({"error":")" + health + R"( 回 HTTP 503 Service Unavailable","ok":false,"server":")" + server_ + R"("})", 1},
      {json_answer("<html>", 200),
       R"({"error":")" + health + R"( 回的不是 JSON","ok":false,"server":")" + server_ + R"("})", 1},
  };
  for (const Case& c : cases) {
    stub_.on("/api/health", c.answer);
    const CliOutcome r = vexa({"status"});
    EXPECT_EQ(r.code, c.code) << c.out;
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

TEST_F(CliRunTest, FailedAnswersOfTheServerBecomeFailureObjects) {
  const std::string mcp = stub_.url("/mcp");
  struct Case {
    FakeAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json_answer(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"坏了"}})", 500), "坏了"},
      {json_answer(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601}})"), "服务端报错"},
      {json_answer(R"({"error":"text"})"), "服务端报错"},
      {json_answer(R"({"error":"请先登录"})", 401), "请先登录（用环境变量 VEXA_TOKEN 给出 API 令牌）"},
      {json_answer(R"({"error":"当前账号「墙」（查看）无权执行此操作：需要工程师权限"})", 403),
       "当前账号「墙」（查看）无权执行此操作：需要工程师权限"},
      {{404, {{"Content-Type", "text/html"}}, "<html>Not Found</html>"},
       mcp + " 回的不是 MCP 应答（HTTP 404 Not Found）"},
      {{299, {}, ""}, mcp + " 回的不是 MCP 应答（HTTP 299 <unknown status code>）"},
  };
  for (const Case& c : cases) {
    list_answer(c.answer);
    const CliOutcome r = vexa({"tools"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, R"({"error":")" + c.error + R"(","ok":false,"server":")" + server_ + "\"}\n");
  }
  list_answer(json_answer(R"({"jsonrpc":"2.0","id":7,"result":{"tools":"x"}})"));
  EXPECT_EQ(vexa({"tools"}).out, R"({"ok":true,"server":")" + server_ +
                                     R"(","tools":[]})"
                                     "\n");
}

TEST_F(CliRunTest, AnAnswerPastTheLimitIsReportedAsTooLargeWithItsSize) {
  // Valid JSON of exactly 70 MiB: too large to hold, not "no MCP answer".
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[],"pad":")", tail = R"("}})";
  const auto sized = [&](std::size_t bytes) {
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
  };
  const std::string big = sized(std::size_t{70} << 20);
  // Over the limit by less than a tenth of a MiB: "64.0 MiB" would read as the limit itself.
  const std::string just_over = sized((std::size_t{64} << 20) + 1);
  const std::string mcp = stub_.url("/mcp"), health = stub_.url("/api/health");
  FakeAnswer chunked = json_answer("");
  chunked.chunks.assign(65, std::string(std::size_t{1} << 20, ' '));
  struct Case {
    std::string command;
    FakeAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tools", json_answer(big), mcp + " 回的应答太大：70.0 MiB，命令行最多能收 64 MiB"},
      {"tools", chunked, mcp + " 回的应答太大：超过命令行最多能收的 64 MiB"},
      {"status", json_answer(big), health + " 回的应答太大：70.0 MiB，命令行最多能收 64 MiB"},
      {"tools", json_answer(just_over), mcp + " 回的应答太大：67108865 字节，命令行最多能收 64 MiB（67108864 字节）"},
  };
  for (const Case& c : cases) {
    list_answer(c.answer);
    stub_.on("/api/health", c.answer);
    const CliOutcome r = vexa({c.command});
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.out, R"({"error":")" + c.error + R"(","ok":false,"server":")" + server_ + "\"}\n");
  }
}

TEST_F(CliRunTest, ALargeAnswerUnderTheLimitIsPrintedWhole) {
  const std::string pad(std::size_t{40} << 20, 'p');
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"vexa_big","pad":")" + pad + R"("}]}})";
  FakeAnswer chunked = json_answer("");
  for (std::size_t at = 0; at < body.size(); at += std::size_t{1} << 20)
    chunked.chunks.push_back(body.substr(at, std::size_t{1} << 20));
  for (const FakeAnswer& answer : {json_answer(body), chunked}) {
    list_answer(answer);
    const CliOutcome r = vexa({"tools"});
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 200);
    EXPECT_EQ(r.out,
              R"({"ok":true,"server":")" + server_ + R"(","tools":[{"name":"vexa_big","pad":")" + pad + "\"}]}\n");
  }
}

TEST_F(CliRunTest, ACallThatOutlivesItsTimeoutIsReportedAsSlow) {
  on_call([](const Json&) {
    FakeAnswer slow = result(R"([{"type":"text","text":"late"}])");
    slow.head_delay = 3s;
    return slow;
  });
  const CliOutcome r = vexa({"--timeout", "1", "tags_list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"error":")" + server_ + R"( 没在限定时间内回话（--timeout 调长）","ok":false,"server":")" +
                       server_ + "\"}\n");
}

TEST_F(CliRunTest, ACallSendsTheFullNameAndTheMappedArguments) {
  on_call([](const Json&) { return result(R"([{"type":"text","text":"{\"ok\":true,\"n\":1.50}"}])"); });
  const CliOutcome r = vexa({"tags-list", "limit=5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"n\":1.5,\"ok\":true}\n");
  EXPECT_EQ(
      calls(),
      std::vector<std::string>{
          R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"limit":5},"name":"vexa_tags_list"}})"});
}

TEST_F(CliRunTest, WordsThatAreNoToolOrBadArgumentsNeverReachTheServer) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"Status"}, "没有这个子命令或工具：Status（vexa help 看全部）\n"},
      {{"--raw=1", "status"}, "没有这个子命令或工具：--raw=1（vexa help 看全部）\n"},
      {{""}, "没有这个子命令或工具：（vexa help 看全部）\n"},
      {{"get_screen", "id=a", "b"}, "多出来的参数：b（要的话写成 键=值）（vexa help get_screen 看参数）\n"},
      {{"tags_list", "limit=x"}, "limit 要的是 integer，给的是「x」（vexa help tags_list 看参数）\n"},
      {{"plugin__x__a/../b", "--json"}, "--json 后面要跟一个 JSON 对象（vexa help plugin__x__a/../b 看参数）\n"},
      {{"install-cli"}, "安装 vexa 命令请用：orvanta install-cli\n"},
      {{"status", "--out"}, "--out 后面要跟一个值\n"},
  };
  for (const Case& c : cases) {
    const CliOutcome r = vexa(c.args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(CliRunTest, TheAnswerIsPrintedAsOneObjectWithItsExitCode) {
  struct Case {
    std::string content;
    bool is_error;
    std::vector<std::string> switches;
    std::string out;
    int code;
  };
  const std::vector<Case> cases = {
      {R"([{"type":"text","text":"{\"ok\":false,\"why\":\"x\"}"}])",
       false,
       {},
       R"({"ok":false,"why":"x"})"
       "\n",
       1},
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"other","text":"c"}])",
       false,
       {},
       R"({"ok":true,"text":"a\nb"})"
       "\n",
       0},
      {R"([{"type":"text","text":"[1,2]"}])",
       false,
       {},
       R"({"ok":true,"text":"[1,2]"})"
       "\n",
       0},
      {R"([{"type":"text","text":"{\"a\":1}"}])",
       true,
       {},
       R"({"a":1,"ok":false})"
       "\n",
       1},
      {R"([{"type":"text","text":"{\"ok\":true}"}])",
       true,
       {},
       R"({"ok":true})"
       "\n",
       1},
      {R"([{"type":"text","text":"失败了"}])",
       true,
       {},
       R"({"ok":false,"text":"失败了"})"
       "\n",
       1},
      {"[]",
       false,
       {},
       R"({"ok":true,"text":""})"
       "\n",
       0},
      {"[]", false, {"--raw"}, "", 0},
      {R"([{"type":"text","text":"a"},{"type":"text","text":"{}"}])", true, {"--raw"}, "a\n{}\n", 1},
  };
  for (const Case& c : cases) {
    on_call([&](const Json&) { return result(c.content, c.is_error); });
    std::vector<std::string> args = c.switches;
    args.push_back("tags_list");
    const CliOutcome r = vexa(args);
    EXPECT_EQ(r.out, c.out) << c.content;
    EXPECT_EQ(r.code, c.code) << c.content;
  }
}

TEST_F(CliRunTest, PicturesAreSavedBesideOutOrInTheTemporaryFolder) {
  const std::string png = R"({"type":"image","mimeType":"image/png","data":"aGVs\r\nbG8="})";
  const std::string jpg = R"({"type":"image","mimeType":"image/jpeg","data":"-_-_"})";
  on_call([&](const Json&) { return result("[" + png + "," + R"({"type":"text","text":"两张"})" + "," + jpg + "]"); });
  const fs::path out = dir_ / "shots" / "a.png";
  const CliOutcome two = vexa({"--out", out.string(), "tags_list"});
  EXPECT_EQ(two.code, 0) << two.err;
  const fs::path first = dir_ / "shots" / "a-1.png", second = dir_ / "shots" / "a-2.jpg";
  EXPECT_EQ(two.out, R"({"images":[")" + first.string() + R"(",")" + second.string() +
                         R"("],"ok":true,"text":"两张"})"
                         "\n");
  EXPECT_EQ(read(first), "hello");
  EXPECT_EQ(read(second), "\xfb\xff\xbf");

  // A plug-in's own name never leads the file out of the temporary folder.
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  vexa::testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
  on_call([&](const Json&) { return result("[" + png + "]"); });
  const CliOutcome raw = vexa({"--raw", "plugin__x__a/../b"});
  EXPECT_EQ(raw.code, 0) << raw.err;
  std::vector<fs::path> written;
  for (const auto& e : fs::directory_iterator(temp)) written.push_back(e.path());
  ASSERT_EQ(written.size(), 1u);
  const std::string name = written[0].filename().string();
  EXPECT_TRUE(name.starts_with("plugin__x__a_.._b-") && name.ends_with("-1.png")) << name;
  EXPECT_EQ(raw.out, written[0].string() + "\n");
  EXPECT_EQ(read(written[0]), "hello");
  EXPECT_FALSE(fs::exists(dir_ / "b-1.png"));
}

TEST_F(CliRunTest, APictureThatCannotBeSavedEndsTheCall) {
  fs::create_directories(dir_ / "taken");
  struct Case {
    std::string content;
    fs::path out;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {R"([{"type":"image","data":"aGVsb"},{"type":"text","text":"t"}])", dir_ / "x.png", "图片数据不是合法的 base64"},
      {R"([{"type":"image","data":"aGk"}])", dir_ / "taken", "存不了图片 " + (dir_ / "taken").string() + "："},
      {R"([{"type":"image","data":"aGk"}])", dir_ / "taken" / "x.png" / "y.png",
       "建不了目录 " + (dir_ / "taken" / "x.png").string() + "："},
      // A folder's name is no file name; the folder is not made for it.
      {R"([{"type":"image","data":"aGk"}])", (dir_ / "shot.png").string() + "/",
       "存不了图片 " + (dir_ / "shot.png").string() + "/：--out 要的是文件名，不是目录"},
      {R"([{"type":"image","data":"aGk"}])", dir_ / "shots" / ".",
       "存不了图片 " + (dir_ / "shots" / ".").string() + "：--out 要的是文件名，不是目录"},
  };
  std::ofstream(dir_ / "taken" / "x.png") << "a file";
  for (const Case& c : cases) {
    on_call([&](const Json&) { return result(c.content); });
    const CliOutcome r = vexa({"--raw", "--out", c.out.string(), "tags_list"});
    EXPECT_EQ(r.code, 1) << c.error_start;
    auto printed = core::json::parse_value(r.out);
    ASSERT_TRUE(printed) << r.out;
    EXPECT_TRUE(printed->find("error")->as_string().starts_with(c.error_start)) << r.out;
    EXPECT_EQ(printed->find("ok")->as_bool(), false);
  }
  EXPECT_FALSE(fs::exists(dir_ / "shot.png"));
  EXPECT_FALSE(fs::exists(dir_ / "shots"));
}

}  // namespace
}  // namespace vexa::server::testing
