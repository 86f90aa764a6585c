// The output pumps over the streams of the test plug-in program: lines at
// and over the limit, bytes that are not UTF-8, a last line without a line
// feed, and the service pump's label.

#include "vexa-plugins/src/output_pump.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/program_run.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::host {
namespace {

using namespace std::chrono_literals;

class OutputPumpTest : public testing::PluginFixture {
 protected:
  // The lines that a pump gave of the test program's standard error in `mode`.
  std::vector<std::string> pumped(const std::vector<std::string>& mode, std::optional<std::string> label) {
    core::StartOptions options;
    options.input = core::StreamMode::kNull;
    options.output = core::StreamMode::kNull;
    auto started = core::start_program(runtime_.executor(), testing::test_plugin_program(), mode, options);
    EXPECT_TRUE(started) << started.error().full();
    if (!started) return {};
    const LogSink sink = LogSink::memory();
    asio::readable_pipe errors = std::move(*started->errors);
    if (label) {
      runtime_.block_on(pump_service_output(std::move(errors), *label, sink));
    } else {
      runtime_.block_on(pump_stderr(std::move(errors), sink));
    }
    EXPECT_TRUE(started->process.wait_for(10s).value_or(std::nullopt));
    return sink.lines();
  }
};

TEST_F(OutputPumpTest, StandardErrorLinesReachTheSink) {
  using Lines = std::vector<std::string>;
  const struct {
    std::vector<std::string> mode;
    Lines lines;
  } cases[] = {
      // Kept whole by the pump; the memory sink stores its first characters.
      {{"long-line", "16384"}, {std::string(kMemoryLogLineChars, 'x'), "after"}},
      {{"long-line", "16385"}, {"[stderr 超长一行 16385 字节，已略]", "after"}},
      {{"bad-utf8"}, {"ab\uFFFD\uFFFDcd"}},
      {{"no-lf"}, {"first", "last"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pumped(c.mode, std::nullopt), c.lines) << c.mode[0];
}

TEST_F(OutputPumpTest, ServiceLinesCarryTheLabel) {
  EXPECT_EQ(pumped({"long-line", "20000"}, "服务"),
            (std::vector<std::string>{"[服务] 超长一行 20000 字节，已略", "[服务] after"}));
  EXPECT_EQ(pumped({"no-lf"}, "服务"), (std::vector<std::string>{"[服务] first", "[服务] last"}));
}

}  // namespace
}  // namespace vexa::plugins::host
