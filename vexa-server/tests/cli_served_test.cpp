// The command-line client against the whole application served on a free
// loopback port: in this process, and as the orvanta executable under its
// client faces.
#include <gtest/gtest.h>

#include <sstream>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-core/version.hpp"
#include "vexa-server/src/cli/run.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps one served application per test and the address it listens on. The server runs in the
// test's own process, so the client can be a plain function call or a child program and still
// reach the same port.
class CliServedTest : public ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start_app();
    // The port is read last, since it is asked of server_, which has to be running by then.
    address_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  // The orvanta executable (or a link to it) run to its end.
  core::ProgramOutput program(const fs::path& path, const std::vector<std::string>& args) {
    core::ProgramOptions options;
    options.deadline = 120s;
    auto ran = core::run_program(path, args, options);
    EXPECT_TRUE(ran) << ran.error().message();
    // A program that could not be run fails the test without ending it; the default output lets
    // the caller's next checks go on.
    return ran ? std::move(*ran) : core::ProgramOutput{};
  }

  static core::json::Value line(const std::string& out) {
    // Exactly one line is allowed: the first newline must also be the last character, so empty
    // output, a missing newline and a second line all fail.
    EXPECT_TRUE(out.ends_with("\n") && out.find('\n') == out.size() - 1) << out;
    auto v = core::json::parse_value(out);
    EXPECT_TRUE(v) << out;
    return v ? std::move(*v) : core::json::Value();
  }

  std::string address_;
};

TEST_F(CliServedTest, StatusToolsAndACallReachTheRealServer) {
  std::ostringstream out, err;
  // The address goes in with /mcp/ at its end, and the reply must still name it as the bare
  // address_.
  ASSERT_EQ(vexa::server::cli::run({"--server", address_ + "/mcp/", "status"}, out, err), 0) << out.str() << err.str();
  const auto status = line(out.str());
  EXPECT_EQ(status.find("running")->as_bool(), true);
  EXPECT_EQ(status.find("server")->as_string(), address_);
  EXPECT_EQ(status.find("version")->as_string(), core::kVersion);
  EXPECT_EQ(status.find("read_only")->as_bool(), true);

  std::ostringstream tools_out;
  // Here the option follows the command, while the other two calls put it in front; both orders
  // must work.
  ASSERT_EQ(vexa::server::cli::run({"tools", "--server", address_}, tools_out, err), 0) << tools_out.str();
  const auto tools = line(tools_out.str());
  bool listed = false;
  for (const auto& t : tools.find("tools")->as_array()) listed |= t.find("name")->as_string() == "vexa_tags_list";
  EXPECT_TRUE(listed) << tools_out.str();

  std::ostringstream call_out;
  // The short name stands for vexa_tags_list, the tool looked for in the listing above.
  EXPECT_EQ(vexa::server::cli::run({"--server", address_, "tags-list"}, call_out, err), 0)
      << call_out.str() << err.str();
  const auto listed_tags = line(call_out.str());
  ASSERT_NE(listed_tags.find("tags"), nullptr) << call_out.str();
  EXPECT_EQ(listed_tags.find("tags")->kind(), core::json::Kind::kArray);
}

TEST_F(CliServedTest, TheInstalledCommandAndTheClientFacesOfTheExecutable) {
  const fs::path bin = dir_ / "bin";
  const auto installed = program(VEXA_ORVANTA_BIN, {"install-cli", "--dir", bin.string()});
  ASSERT_EQ(installed.status(), 0) << installed.out << installed.err;

  // Run through the installed name, the executable takes client commands at once, without the word
  // cli that the call further down puts first.
  const auto status = program(bin / "vexa", {"status", "--server", address_});
  EXPECT_EQ(status.status(), 0) << status.err;
  const auto health = line(status.out);
  EXPECT_EQ(health.find("ok")->as_bool(), true);
  EXPECT_EQ(health.find("running")->as_bool(), true);
  // The server shares this test's process, so its pid must be ours; the child program's own pid
  // would differ.
  EXPECT_EQ(health.find("pid")->as_unsigned(), static_cast<std::uint64_t>(::getpid())) << status.out;

  const auto tools = program(VEXA_ORVANTA_BIN, {"cli", "tools", "--server", address_});
  EXPECT_EQ(tools.status(), 0) << tools.err;
  EXPECT_EQ(line(tools.out).find("server")->as_string(), address_);

  // A full tool name as the first word is also taken as a client call, again without cli.
  const auto call = program(VEXA_ORVANTA_BIN, {"vexa_tags_list", "--server", address_, "--raw"});
  EXPECT_EQ(call.status(), 0) << call.err;
  EXPECT_FALSE(call.out.empty());
}

TEST_F(CliServedTest, CallsToAPlainAddressNeverLoadLibcurl) {
  // The dynamic loader lists every library it opens on standard error.
  const std::vector<std::vector<std::string>> runs = {
      {"tools"}, {"status"}, {"vexa_tags_list", "--raw"}, {"help", "vexa_tags_list"}};
  for (const auto& words : runs) {
    // env sets LD_DEBUG for the child alone, so the loader's listing lands in ran.err and the test
    // process is unaffected.
    std::vector<std::string> args = {"LD_DEBUG=files", VEXA_ORVANTA_BIN, "cli", "--server", address_};
    args.insert(args.end(), words.begin(), words.end());
    const auto ran = program("/usr/bin/env", args);
    EXPECT_EQ(ran.status(), 0) << words.front() << ran.out;
    // Proves that the listing is really there; without it, the missing libcurl below would show
    // nothing.
    EXPECT_NE(ran.err.find("libc.so"), std::string::npos) << words.front() << ": the loader listed nothing";
    EXPECT_EQ(ran.err.find("libcurl"), std::string::npos) << words.front();
  }
}

}  // namespace
}  // namespace vexa::server::testing
