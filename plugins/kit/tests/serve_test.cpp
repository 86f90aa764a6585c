#include "plugins/kit/src/serve.hpp"

#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vexa::driver_kit {
namespace {

TEST(ServeTest, ACallsChannelIsItsConnectionParameters) {
  struct Case {
    const char* line;
    std::optional<std::string> channel;
  } const cases[] = {
      {R"({"id":1,"method":"tools/call","params":{"name":"read","arguments":{"params":{"port":502,"host":"a"}}}})",
       R"({"host":"a","port":502})"},
      {R"({"id":"x","method":"tools/call","params":{"arguments":{"tags":[],"params":{"host":"a","port":502}}}})",
       R"({"host":"a","port":502})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"read","arguments":{}}})", ""},
      {R"({"id":2,"method":"tools/call","params":{"name":"read"}})", ""},
      {R"({"id":3,"method":"tools/list","params":{}})", std::nullopt},
      {R"({"method":"tools/call","params":{"arguments":{"params":{}}}})", std::nullopt},
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(channel_of(c.line), c.channel) << c.line;
}

// Without a tool that waits, every line is answered in order, each answer a
// whole line, and the answers of calls read before the end all come.
TEST(ServeTest, AnswersEveryCallBeforeItEnds) {
  Session session(ServerInfo{"t", "1", ""});
  session.add_tool(ToolSpec{"echo", "", "", {}, true}, [](const core::json::Value&) {
    return ToolResult{"ok", false};
  });
  std::string input;
  for (int i = 1; i <= 50; ++i) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"echo","arguments":{"params":{"host":")" +
             std::to_string(i % 7) + R"("}}}})" + "\n";
  }
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(serve_concurrently(session, in, out, ServeLimits{4, 8}), 0);
  std::istringstream lines(out.str());
  int answered = 0;
  for (std::string line; std::getline(lines, line); ++answered) {
    EXPECT_TRUE(line.starts_with("{\"id\":")) << line;
    EXPECT_NE(line.find("\"ok\""), std::string::npos) << line;
  }
  EXPECT_EQ(answered, 50);
}

}  // namespace
}  // namespace vexa::driver_kit
