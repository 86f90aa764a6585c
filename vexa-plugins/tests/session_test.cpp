// The MCP conversation with the test plug-in program in its protocol mode:
// the handshake's ids, notification and pages, the matching of answers, the
// program's own requests, errors, noise and over-long lines on standard
// output, a program that ends or closes its output, time limits, and a
// program that floods standard error while it answers.

#include "vexa-plugins/src/session.hpp"

#include <fcntl.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"
#include "vexa-plugins/tests/pool_hold.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [key, value] : members) o.push_back(key, value);
  return o;
}

json::Value call_params(const char* tool, json::Value arguments = json::Object()) {
  return object_of({{"name", tool}, {"arguments", std::move(arguments)}});
}

class SessionTest : public testing::PluginFixture {
 protected:
  // Starts the test plug-in `id` in the protocol mode with `options`.
  PluginSession start(const std::string& id, Strings options, LogSink sink = LogSink::memory()) {
    options.insert(options.begin(), "mcp");
    const fs::path dir = make_plugin(id, {"bin/test_plugin", options, {}});
    state_ = dir / "state";
    const SpawnEnv env{state_, {}, "0.2.0", std::nullopt};
    auto program = spawn(runtime_.executor(), id, dir, load_manifest(dir), env, std::move(sink));
    EXPECT_TRUE(program) << program.error().full();
    return PluginSession(std::move(program).value());
  }

  core::Result<json::Value> ask(PluginSession& session, std::string method, json::Value params, LogSink sink) {
    return runtime_.block_on(request(session, std::move(method), std::move(params), std::move(sink)));
  }
  core::Result<json::Value> call(PluginSession& session, const char* tool, json::Value arguments = json::Object(),
                                 LogSink sink = LogSink::memory()) {
    return ask(session, "tools/call", call_params(tool, std::move(arguments)), std::move(sink));
  }
  core::Result<Handshake> shake(PluginSession& session, LogSink sink = LogSink::memory()) {
    return runtime_.block_on(handshake(session, "0.2.0", std::move(sink)));
  }

  // The lines the program read, in order.
  Strings lines_read() const {
    Strings out;
    for (const json::Value& r : trace(state_)) {
      if (r.find("event")->as_string() == "stdin") out.push_back(r.find("line")->as_string());
    }
    return out;
  }

  // Waits until the program has read `line`.
  bool read_eventually(const std::string& line) const {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : lines_read()) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The tools/list requests the program read.
  Strings list_requests() const {
    Strings out;
    for (const std::string& l : lines_read()) {
      if (l.find(R"("method":"tools/list")") != std::string::npos) out.push_back(l);
    }
    return out;
  }

  fs::path state_;
};

std::string text_of(const json::Value& result, std::size_t item = 0) {
  return result.find("content")->as_array().at(item).find("text")->as_string();
}

TEST_F(SessionTest, TheHandshakeUsesIdsOneAndTwoAndSendsTheNotification) {
  PluginSession session = start("demo", {"tools=echo:ro,set_value:rw"});
  auto done = shake(session);
  ASSERT_TRUE(done) << done.error().full();

  EXPECT_EQ(done->initialize.find("serverInfo")->find("name")->as_string(), "test_plugin");
  ASSERT_EQ(done->tools.size(), 2u);
  EXPECT_EQ(done->tools[1].find("name")->as_string(), "set_value");
  EXPECT_EQ(session.next_id(), 3u);
  EXPECT_EQ(lines_read(),
            (Strings{R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
                     R"("clientInfo":{"name":"orvanta","version":"0.2.0"},"protocolVersion":"2025-03-26"}})",
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                     R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"}));
}

TEST_F(SessionTest, ToolPagesFollowTextCursorsForAtMostTenPages) {
  const struct {
    const char* pages;
    std::size_t requests;
    std::size_t tools;
    const char* last_params;
  } cases[] = {
      {"always", 10, 10, R"("params":{"cursor":"p10"})"},
      {"3", 3, 3, R"("params":{"cursor":"p3"})"},
      {"empty", 2, 2, R"("params":{"cursor":""})"},
      {"null", 1, 1, R"("params":{})"},
  };
  for (const auto& c : cases) {
    PluginSession session = start(std::string("paging-") + c.pages, {std::string("pages=") + c.pages});
    auto done = shake(session);
    ASSERT_TRUE(done) << c.pages << ": " << done.error().full();
    EXPECT_EQ(done->tools.size(), c.tools) << c.pages;
    const Strings asked = list_requests();
    ASSERT_EQ(asked.size(), c.requests) << c.pages;
    EXPECT_NE(asked.back().find(c.last_params), std::string::npos) << c.pages << ": " << asked.back();
  }
}

TEST_F(SessionTest, OnlyTheIntegerIdMatchesAndRequestsOfTheProgramAreRefused) {
  PluginSession session = start("ids", {"wrong-ids", "program-request"});
  auto done = shake(session);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_NE(done->initialize.find("serverInfo"), nullptr) << json::to_compact(done->initialize);
  EXPECT_EQ(done->tools.size(), 1u);
  EXPECT_TRUE(
      read_eventually(R"({"error":{"code":-32601,"message":"Orvanta 暂不支持插件反向请求"},"id":7,"jsonrpc":"2.0"})"));
}

TEST_F(SessionTest, RequestsAreWrittenWithTheirObjectsInKeyOrder) {
  PluginSession session = start("order", {});
  json::Object arguments;
  arguments.push_back("z", 1);
  arguments.push_back("a", object_of({{"y", true}, {"b", nullptr}}));
  auto echoed = call(session, "echo", std::move(arguments));
  ASSERT_TRUE(echoed) << echoed.error().full();
  EXPECT_EQ(text_of(*echoed), R"({"a":{"b":null,"y":true},"z":1})");
  EXPECT_EQ(lines_read(), Strings{R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":)"
                                  R"({"arguments":{"a":{"b":null,"y":true},"z":1},"name":"echo"}})"});
}

// A request with its params written already is the line the request of
// their value writes, byte for byte, and its result text reads as that
// request's result; errors and answers without a result alike.
TEST_F(SessionTest, ARequestWrittenAlreadyIsTheSameExchange) {
  PluginSession session = start("written", {});
  const struct {
    const char* tool;
    const char* arguments;  // in document order, repeats kept
  } cases[] = {
      {"echo", R"({"z":1,"a":{"y":true,"b":null}})"},
      {"echo", R"({"t":"引号\"与\\反斜杠\n\u0001","l":[3,-1.5,1e300,{"k":"v","b":[]}],"a":1,"a":2})"},
      {"echo",
       R"({"tags":[{"name":"v0","data_type":"float","address":"ns=1;s=Bulk.V0"}],"params":{"sampling_ms":500}})"},
      {"echo", "{}"},
      {"no_result", "{}"},
      {"rpc_error", "{}"},
      {"fail", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    const json::Value arguments = json::parse_content(c.arguments).value();
    const auto want = call(session, c.tool, arguments);
    const std::string params = tool_call_params(collect::arguments_text(arguments), c.tool);
    const auto got = runtime_.block_on(request_text(session, "tools/call", params, LogSink::memory()));
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(value_of(*got), *want);
    } else {
      EXPECT_EQ(got.error().message(), want.error().message());
    }
    const Strings lines = lines_read();
    ASSERT_GE(lines.size(), 2u);
    const std::string by_value = lines[lines.size() - 2];
    const std::string written = lines.back();
    EXPECT_EQ(written, request_line(session.next_id() - 1, "tools/call", params).substr(0, written.size()));
    EXPECT_EQ(by_value.substr(by_value.find(',')), written.substr(written.find(',')));
  }
}

TEST_F(SessionTest, AnswersAndErrorsOfTheProgram) {
  PluginSession session = start("answers", {});
  const struct {
    const char* tool;
    const char* error;
  } cases[] = {
      {"rpc_error", "插件返回错误：参数不对"},
      {"rpc_error_bare", "插件返回错误：未知错误"},
      {"result_and_error", "插件返回错误：两样都有"},
  };
  for (const auto& c : cases) {
    auto got = call(session, c.tool);
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kPeer) << c.tool;
  }
  auto none = call(session, "no_result");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  auto flagged = call(session, "fail");
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->find("isError")->as_bool());
}

TEST_F(SessionTest, TheProgramsToolsAnswerInTheirShapes) {
  PluginSession session = start("shapes", {});
  auto image = call(session, "image");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->find("content")->as_array().at(0).find("type")->as_string(), "image");
  auto structured = call(session, "structured");
  ASSERT_TRUE(structured);
  EXPECT_EQ(structured->find("structuredContent")->find("a")->as_unsigned(), 1u);
  auto ui = call(session, "ui", object_of({{"port", 18001}}));
  ASSERT_TRUE(ui);
  EXPECT_NE(text_of(*ui).find("http://127.0.0.1:18001/"), std::string::npos);
  auto sized = call(session, "sized", object_of({{"sizes", json::Array{json::Value(3), json::Value(5)}}}));
  ASSERT_TRUE(sized);
  EXPECT_EQ(text_of(*sized, 1), "xxxxx");

  // The driver answers are what the channels read.
  const json::Value tag = object_of({{"name", "T1"}, {"address", "40001"}, {"data_type", "int"}});
  auto read = call(session, "read", object_of({{"params", json::Object()}, {"tags", json::Array{tag}}}));
  ASSERT_TRUE(read);
  auto answer = collect::parse_driver_result(*read);
  ASSERT_TRUE(answer);
  const std::vector<std::string> names{"T1"};
  auto samples = collect::read_driver_answer(*answer, names);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->at("T1").quality, model::Quality::kGood);
  auto probe = call(session, "probe", object_of({{"params", object_of({{"offline", true}})}}));
  ASSERT_TRUE(probe);
  auto probed = collect::parse_driver_result(*probe);
  ASSERT_TRUE(probed);
  EXPECT_FALSE(probed->find("online")->as_bool());
}

TEST_F(SessionTest, TheGreetingToolAnswersLikeAScaffoldedProgramOthersEcho) {
  PluginSession session = start("greet", {"greet=demo_hello"});
  const struct {
    const char* tool;
    json::Value arguments;
    const char* text;
  } cases[] = {
      {"demo_hello", json::Object(), "收到：你好"},
      {"demo_hello", object_of({{"text", "阀门"}}), "收到：阀门"},
      {"demo_hello", object_of({{"text", ""}}), "收到：你好"},
      {"demo_hello", object_of({{"text", 3}}), "收到：你好"},
      {"echo", object_of({{"text", "阀门"}}), R"({"text":"阀门"})"},
  };
  for (const auto& c : cases) {
    auto answer = call(session, c.tool, c.arguments);
    ASSERT_TRUE(answer) << c.tool;
    EXPECT_EQ(text_of(*answer), c.text) << c.tool << " " << json::to_compact(c.arguments);
  }
}

TEST_F(SessionTest, OnlyTextThatIsNoJsonIsLogged) {
  PluginSession session = start("noise", {"noise"});
  const LogSink sink = LogSink::memory();
  auto got = call(session, "echo", object_of({{"k", 1}}), sink);
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(text_of(*got), R"({"k":1})");
  EXPECT_EQ(sink.lines(), Strings{"[stdout 非协议输出] hello"});
}

TEST_F(SessionTest, ALineOfFourMebibytesIsReadOneByteMoreIsDropped) {
  PluginSession session = start("long", {"no-trace"});
  const LogSink sink = LogSink::memory();
  auto whole = call(session, "line", object_of({{"bytes", kSessionLineBytes}}), sink);
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_GT(text_of(*whole).size(), kSessionLineBytes - 100);
  EXPECT_TRUE(sink.lines().empty());

  auto over = call(session, "line", object_of({{"bytes", kSessionLineBytes + 1}}), sink);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "插件返回超过 4 MB 上限，已丢弃");
  EXPECT_EQ(over.error().kind(), core::ErrorKind::kGone);
  EXPECT_EQ(sink.lines(), Strings{"[本体] 丢弃一条超长输出（4194305 字节，上限 4194304）"});
}

TEST_F(SessionTest, AProgramWhoseOutputEndsFailsTheRequest) {
  const struct {
    const char* tool;
    Strings logged;
  } cases[] = {
      {"close_stdout", {}},
      {"exit_mid", {R"([stdout 非协议输出] {"id":1,"jsonrpc":"2.0","res)"}},
  };
  for (const auto& c : cases) {
    PluginSession session = start(c.tool, {});
    const LogSink sink = LogSink::memory();
    auto got = call(session, c.tool, json::Object(), sink);
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(got.error().message(), "插件进程已退出（标准输出关闭）") << c.tool;
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kGone) << c.tool;
    EXPECT_EQ(sink.lines(), c.logged) << c.tool;
  }
}

TEST_F(SessionTest, WritingToAProgramThatHasExitedGivesBrokenPipe) {
  PluginSession session = start("exits", {"exit-after=1"});
  ASSERT_TRUE(call(session, "echo"));
  auto end = session.process().wait_for(10s);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ((*end)->text(), "exit code: 3");

  auto got = call(session, "echo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "写入插件失败（进程可能已退出）：Broken pipe");
  EXPECT_EQ(got.error().kind(), core::ErrorKind::kGone);
}

// A program that prints and ends at once is often gone before the first
// request is written: the broken pipe must not lose what it printed.
TEST_F(SessionTest, WhatAProgramPrintedBeforeItEndedIsLoggedWhenTheWriteFindsItGone) {
  for (int i = 0; i < 50; ++i) {
    // One folder for every round; the program is the shell's.
    const std::string id = "says";
    const fs::path dir = store::plugin_dir(paths_, id);
    testing::put(dir / store::kManifestFile,
                 testing::test_manifest_json(id, {"/bin/sh", {"-c", fmt::format("echo said {}; printf last", i)}, {}}));
    const SpawnEnv env{dir / "state", {}, "0.2.0", std::nullopt};
    auto program = spawn(runtime_.executor(), id, dir, load_manifest(dir), env, LogSink::memory());
    ASSERT_TRUE(program) << program.error().full();
    PluginSession session(std::move(program).value());
    // Every other round the program has surely ended before the write.
    if (i % 2 == 0) {
      ASSERT_TRUE(session.process().wait_for(10s).value_or(std::nullopt)) << i;
    }
    const LogSink sink = LogSink::memory();
    ASSERT_FALSE(shake(session, sink)) << i;
    EXPECT_EQ(sink.lines(), (Strings{fmt::format("[stdout 非协议输出] said {}", i), "[stdout 非协议输出] last"})) << i;
  }
}

TEST_F(SessionTest, ALimitEndsAWaitThatTakesLonger) {
  PluginSession slow = start("slow", {});
  auto timed_out = runtime_.block_on(
      within(200ms, request(slow, "tools/call", call_params("sleep", object_of({{"ms", 5000}})), LogSink::memory())));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), core::ErrorKind::kUnavailable);

  PluginSession fast = start("fast", {});
  auto in_time = runtime_.block_on(
      within(10s, request(fast, "tools/call", call_params("sleep", object_of({{"ms", 10}})), LogSink::memory())));
  EXPECT_TRUE(in_time) << in_time.error().full();

  PluginSession mute = start("mute", {"no-init"});
  auto never = runtime_.block_on(within(300ms, handshake(mute, "0.2.0", LogSink::memory())));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind(), core::ErrorKind::kUnavailable);
}

// request_within() keeps its limit at every wait of the request: the wait
// for the answer and the reading and logging of the lines before it; the
// session is left without a limit afterwards.
TEST_F(SessionTest, ARequestWithinALimitEndsAtWhicheverWaitItPasses) {
  struct Case {
    std::string name;
    Strings options;
    std::string tool;
    json::Value arguments;
    std::chrono::milliseconds limit;
    bool answered;
  };
  const Case cases[] = {
      {"in time", {}, "sleep", object_of({{"ms", 10}}), 10s, true},
      {"noise before the answer", {"noise"}, "echo", object_of({{"n", 1}}), 10s, true},
      {"a long sleep", {}, "sleep", object_of({{"ms", 5000}}), 200ms, false},
      {"a flood of lines", {"no-trace"}, "flood", object_of({{"lines", 2'000'000}, {"bytes", 64}}), 300ms, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PluginSession session = start(fmt::format("limited-{}", i), c.options);
    auto got = runtime_.block_on(
        request_within(session, "tools/call", call_params(c.tool.c_str(), c.arguments), LogSink::memory(), c.limit));
    EXPECT_EQ(got.has_value(), c.answered) << c.name << ": " << (got ? "" : got.error().full());
    EXPECT_FALSE(session.limit()) << c.name << ": the limit ends with the request";
    if (c.answered) continue;
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kUnavailable) << c.name;
    EXPECT_EQ(got.error().message(), fmt::format("插件没有在 {} 毫秒内应答", c.limit.count())) << c.name;
  }
}

// Requests in a row on one session share its limit's timer: each still ends
// at its own limit, whether that comes before or after the limit of the
// request before it, and one that is answered in time is not cut short by
// a limit that passed before it began.
TEST_F(SessionTest, RequestsInARowEachKeepTheirOwnLimit) {
  struct Step {
    std::chrono::milliseconds limit;
    int sleep_ms;
    std::chrono::milliseconds pause_after;
    bool answered;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a shorter limit after a longer one", {{10s, 1, 0ms, true}, {200ms, 3000, 0ms, false}}},
      {"a longer limit after a shorter one", {{150ms, 1, 0ms, true}, {500ms, 3000, 0ms, false}}},
      {"an earlier limit's timer firing during the next request", {{150ms, 1, 0ms, true}, {10s, 400, 0ms, true}}},
      {"a limit that passed between requests", {{150ms, 1, 300ms, true}, {10s, 400, 0ms, true}}},
      {"many in a row", {{10s, 0, 0ms, true}, {10s, 0, 0ms, true}, {10s, 0, 0ms, true}, {10s, 1, 0ms, true}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PluginSession session = start(fmt::format("in-a-row-{}", i), {});
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      auto got = runtime_.block_on(request_within(session, "tools/call",
                                                  call_params("sleep", object_of({{"ms", step.sleep_ms}})),
                                                  LogSink::memory(), step.limit));
      EXPECT_EQ(got.has_value(), step.answered)
          << c.name << ", request " << s << ": " << (got ? "" : got.error().full());
      if (!got) {
        EXPECT_EQ(got.error().message(), fmt::format("插件没有在 {} 毫秒内应答", step.limit.count())) << c.name;
      }
      std::this_thread::sleep_for(step.pause_after);
    }
  }
}

// The limit's timer outlives the request and holds what it needs, but not
// the session's pipes: a session dropped while the timer still waits
// closes them then, not when the timer fires.
TEST_F(SessionTest, ADroppedSessionClosesItsPipesWhileItsLimitTimerStillWaits) {
  int input_fd = -1;
  {
    PluginSession session = start("dropped", {});
    auto got = runtime_.block_on(
        request_within(session, "tools/call", call_params("echo"), LogSink::memory(), std::chrono::milliseconds(60s)));
    ASSERT_TRUE(got) << got.error().full();
    input_fd = session.input().native_handle();
  }
  EXPECT_EQ(::fcntl(input_fd, F_GETFD), -1) << "the input pipe is closed";
}

TEST_F(SessionTest, CallsFinishWhileTheProgramFloodsStandardError) {
  const LogSink file = log_sink_for(paths_, "flood", runtime_.blocking());
  PluginSession session = start("flood", {"stderr-flood=10000", "no-trace"}, file);
  ASSERT_TRUE(shake(session));
  const auto until = std::chrono::steady_clock::now() + 2s;
  int calls = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto got = runtime_.block_on(within(10s, request(session, "tools/call", call_params("echo"), file)));
    ASSERT_TRUE(got) << got.error().full();
    ++calls;
  }
  EXPECT_GT(calls, 10);
  // The pump copies what is left once the program has ended; the test
  // waits for the log to stand still before its folder goes.
  session.process().kill();
  ASSERT_TRUE(session.process().wait_for(10s));
  std::string log;
  for (int still = 0, i = 0; still < 20 && i < 1000; ++i, std::this_thread::sleep_for(10ms)) {
    std::string now = core::read_file(paths_.logs / "flood.log").value_or("");
    still = now.size() == log.size() ? still + 1 : 0;
    log = std::move(now);
  }
  EXPECT_NE(log.find("flood line 9999"), std::string::npos);
}

TEST_F(SessionTest, AFloodOfTextOnStandardOutputWaitsForTheLogAndLosesNoLine) {
  // More than the log's queue holds (and less than a log before rotation),
  // while the log's lane is held: the request stops reading until the file
  // catches up, so it cannot end before the lane goes on (here after 1 s,
  // or once the request has ended, which would lose lines).
  constexpr std::uint64_t kLines = 1600;
  static_assert(kLines * 1000 > kLogQueueBytes && kLines * 1100 < kLogRotateBytes);
  const LogSink file = log_sink_for(paths_, "flood", runtime_.blocking());
  PluginSession session = start("flood", {"no-trace"}, file);
  ASSERT_TRUE(shake(session));
  testing::PoolHold stalled(runtime_.blocking(), 2);
  auto asked = std::async(std::launch::async, [&] {
    return call(session, "flood", object_of({{"lines", kLines}, {"bytes", 1000}}), file);
  });
  asked.wait_for(1s);
  stalled.release();
  auto got = asked.get();
  ASSERT_TRUE(got) << got.error().full();

  const std::string last = fmt::format("[stdout 非协议输出] flood line {} x", kLines - 1);
  std::string log;
  for (int i = 0; i < 1000 && log.find(last) == std::string::npos; ++i, std::this_thread::sleep_for(10ms)) {
    log = core::read_file(paths_.logs / "flood.log").value_or("");
  }
  EXPECT_EQ(log.find("已略去"), std::string::npos);
  std::size_t count = 0;
  for (std::size_t at = log.find("flood line "); at != std::string::npos; at = log.find("flood line ", at + 1)) {
    EXPECT_EQ(log.compare(at, 11 + std::to_string(count).size(), "flood line " + std::to_string(count)), 0) << count;
    ++count;
  }
  EXPECT_EQ(count, kLines);
}

}  // namespace
}  // namespace vexa::plugins::host
