#include "vexa-server/src/cli/options.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-server/src/cli/output.hpp"

namespace vexa::server::cli {
namespace {

EnvLookup env_with(std::optional<std::string> server) {
  return [server](std::string_view name) -> std::optional<std::string> {
    return name == "VEXA_SERVER" ? server : std::nullopt;
  };
}

TEST(CliOptionsTest, BaseAddressFollowsTheTextRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:9000/mcp/", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/mcp", "http://127.0.0.1:9000"},
      {"https://127.0.0.1", "https://127.0.0.1:443"},
      {"HTTPS://Host", "HTTPS://Host:8620"},
      {"http://127.0.0.1/base/", "http://127.0.0.1:8620/base"},
      {"http://127.0.0.1/base/mcp//", "http://127.0.0.1:8620/base"},
      {"http://127.0.0.1/MCP", "http://127.0.0.1:8620/MCP"},
      {"http://[::1]/x", "http://[::1]:8620/x"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"[::1]", "http://[::1]:8620"},
      {"127.0.0.1", "http://127.0.0.1:8620"},
      {"  plant.local:80//  ", "http://plant.local:80"},
      {"\u3000127.0.0.1\u3000", "http://127.0.0.1:8620"},
      {"http://h/a:b", "http://h:8620/a:b"},
  };
  for (const auto& [given, base] : cases) EXPECT_EQ(base_address(given), base) << given;
}

struct ScanCase {
  std::vector<std::string> args;
  std::optional<std::string> env;
  std::string server;
  std::optional<std::string> out;
  std::uint64_t timeout;
  bool raw;
  std::vector<std::string> words;
};

TEST(CliOptionsTest, SwitchesStandAnywhereAndTheLastWins) {
  const std::vector<ScanCase> cases = {
      {{}, std::nullopt, "http://127.0.0.1:8620", std::nullopt, 300, false, {}},
      {{"--server", "127.0.0.1", "status"},
       std::nullopt,
       "http://127.0.0.1:8620",
       std::nullopt,
       300,
       false,
       {"status"}},
      {{"status", "--server=127.0.0.1"}, std::nullopt, "http://127.0.0.1:8620", std::nullopt, 300, false, {"status"}},
      {{"a", "--server=h:1", "b", "--server", "h:2", "c"},
       std::nullopt,
       "http://h:2",
       std::nullopt,
       300,
       false,
       {"a", "b", "c"}},
      {{"--timeout", "+30", "--timeout=7", "x"}, std::nullopt, "http://127.0.0.1:8620", std::nullopt, 7, false, {"x"}},
      {{"--timeout", "+30"}, std::nullopt, "http://127.0.0.1:8620", std::nullopt, 30, false, {}},
      {{"--out", "--raw", "vexa_tags_list"},
       std::nullopt,
       "http://127.0.0.1:8620",
       "--raw",
       300,
       false,
       {"vexa_tags_list"}},
      {{"--out=", "t"}, std::nullopt, "http://127.0.0.1:8620", "", 300, false, {"t"}},
      {{"status", "--raw=1"}, std::nullopt, "http://127.0.0.1:8620", std::nullopt, 300, false, {"status", "--raw=1"}},
      {{"--raw", "t", "--json", "{}", "--version", "-h", "--Server", "x"},
       std::nullopt,
       "http://127.0.0.1:8620",
       std::nullopt,
       300,
       true,
       {"t", "--json", "{}", "--version", "-h", "--Server", "x"}},
      {{"status"}, "http://env:1/", "http://env:1", std::nullopt, 300, false, {"status"}},
      {{"status"}, " \t ", "http://127.0.0.1:8620", std::nullopt, 300, false, {"status"}},
      {{"status"}, "\xff", "http://127.0.0.1:8620", std::nullopt, 300, false, {"status"}},
      {{"--server", "http://given:2", "status"},
       "http://env:1",
       "http://given:2",
       std::nullopt,
       300,
       false,
       {"status"}},
  };
  for (const ScanCase& c : cases) {
    const auto line = scan_line(c.args, env_with(c.env));
    ASSERT_TRUE(line) << ::testing::PrintToString(c.args) << ": " << line.error().message();
    EXPECT_EQ(line->options.server, c.server) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->options.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->options.timeout_secs, c.timeout) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->options.raw, c.raw) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->words, c.words) << ::testing::PrintToString(c.args);
  }
}

// The API token comes from the environment only: a --token word is no
// switch and stays a word of the call.
TEST(CliOptionsTest, TheTokenComesFromVexaTokenOnly) {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "VEXA_TOKEN") return std::string(" vexa_abc \n");
    return std::nullopt;
  };
  auto line = scan_line({"tags", "--token", "x"}, env);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->options.token, "vexa_abc");
  EXPECT_EQ(line->words, (std::vector<std::string>{"tags", "--token", "x"}));
  auto without = scan_line({"tags"}, env_with(std::nullopt));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->options.token, "");
}

TEST(CliOptionsTest, BadSwitchValuesAreUsageErrors) {
  const std::string bad_timeout = "--timeout 要一个正整数（秒）";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--timeout", "0"}, bad_timeout},
      {{"--timeout", "-5"}, bad_timeout},
      {{"--timeout", "1.5"}, bad_timeout},
      {{"--timeout", "99999999999999999999"}, bad_timeout},
      {{"--timeout", ""}, bad_timeout},
      {{"--timeout", " 5"}, bad_timeout},
      {{"--timeout", "++5"}, bad_timeout},
      {{"--timeout=", "status"}, bad_timeout},
      {{"status", "--out"}, "--out 后面要跟一个值"},
      {{"status", "--server"}, "--server 后面要跟一个值"},
      // The scan stops at the first error.
      {{"--timeout", "0", "--out"}, bad_timeout},
  };
  for (const auto& [args, message] : cases) {
    const auto line = scan_line(args, env_with(std::nullopt));
    ASSERT_FALSE(line) << ::testing::PrintToString(args);
    EXPECT_EQ(line.error().message(), message) << ::testing::PrintToString(args);
  }
}

TEST(CliOptionsTest, TheOutputLineSortsKeysAndKeepsNumbersAsReceived) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1.50,"a":2.0,"c":-3,"d":18446744073709551615})", R"({"a":2.0,"b":1.5,"c":-3,"d":18446744073709551615})"},
      {R"({ "z" : {"y":"中文","x":"a\"b\\\n\u0001"}, "ok": true })",
       R"({"ok":true,"z":{"x":"a\"b\\\n\u0001","y":"中文"}})"},
      {"[1e2, 0.1]", "[100.0,0.1]"},
  };
  for (const auto& [received, printed] : cases) {
    const auto value = core::json::parse_value(received);
    ASSERT_TRUE(value) << received;
    std::ostringstream out;
    EXPECT_EQ(print_json_line(out, *value), 0);
    EXPECT_EQ(out.str(), printed + "\n");
  }
}

TEST(CliOptionsTest, OnlyABooleanFalseOkIsAFailure) {
  const std::vector<std::pair<std::string, int>> cases = {
      {R"({"ok":false})", 1},   {R"({"ok":true})", 0}, {R"({"ok":null})", 0},    {R"({"ok":0})", 0},
      {R"({"ok":"false"})", 0}, {R"({})", 0},          {R"([{"ok":false}])", 0},
  };
  for (const auto& [text, code] : cases) {
    std::ostringstream out;
    EXPECT_EQ(print_json_line(out, *core::json::parse_value(text)), code) << text;
  }
}

TEST(CliOptionsTest, TheFailureObjectNamesRunningOnlyWhenUnreachable) {
  std::ostringstream out;
  EXPECT_EQ(print_failure(out, "http://127.0.0.1:8620", CliError{"连不上", true}), 1);
  EXPECT_EQ(print_failure(out, "http://h:1", CliError{"慢", false}), 1);
  EXPECT_EQ(out.str(),
            "{\"error\":\"连不上\",\"ok\":false,\"running\":false,\"server\":\"http://127.0.0.1:8620\"}\n"
            "{\"error\":\"慢\",\"ok\":false,\"server\":\"http://h:1\"}\n");
}

}  // namespace
}  // namespace vexa::server::cli
