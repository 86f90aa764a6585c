/*
 * Tests how parse_command_line turns a list of words into a command, a help text or a refusal.
 * parse captures both output streams next to the result, and command_of takes the expected command
 * type out of it. When cli is unset, the exit code tells the cases apart: 0 for help and version,
 * with the text on out, and 2 for a refused line, with the text on err. The words are given
 * without a program name, so an empty list stands for a bare call.
 */
#include "vexa-server/src/process/command_line.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "vexa-core/version.hpp"

namespace vexa::server::process {
namespace {

struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  // The streams are read only after the parse has run, and their text is copied because they end
  // with this function.
  Parsed p{parse_command_line(args, out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Needs a successful parse with a sub-command of type T; std::get throws if the variant holds
// another type. It returns a copy, so it can be called on a temporary Parsed.
template <typename T>
T command_of(const Parsed& p) {
  EXPECT_TRUE(p.result.cli.has_value()) << p.err;
  EXPECT_TRUE(p.result.cli->command.has_value());
  return std::get<T>(*p.result.cli->command);
}

TEST(CommandLineTest, NoArgumentsRunsTheConsoleServer) {
  const Parsed p = parse({});
  ASSERT_TRUE(p.result.cli);
  EXPECT_FALSE(p.result.cli->config);
  EXPECT_FALSE(p.result.cli->listen);
  EXPECT_FALSE(p.result.cli->data_dir);
  // A line without a sub-command succeeds with command unset, so a caller has to check command
  // before reading it.
  EXPECT_FALSE(p.result.cli->command);
}

TEST(CommandLineTest, RefusedCommandLinesExitWithTwo) {
  // An address needs a numeric host and a port, so "localhost:8620" and a bare "8620" both fail.
  // An option may be given once, even a plain flag such as --force, and the two places for
  // --config count together: one before status and one after it are already too many. --enable and
  // --disable exclude each other in either order, and import-prototype does not work without
  // --from.
  const std::vector<std::vector<std::string>> refused = {
      {"--listen", "localhost:8620"},
      {"--listen", "8620"},
      {"--listen"},
      {"--no-such-option"},
      {"no-such-command"},
      {"vexa"},
      {"import-prototype", "--screen", "s1"},
      {"receive", "--enable", "--disable"},
      {"receive", "--disable", "--enable"},
      {"init-config", "--force", "--force"},
      {"init-config", "--out", "a", "--out", "b"},
      {"-c", "a.toml", "--config", "b.toml", "status"},
      {"--config", "a.toml", "status", "--config", "b.toml"},
      {"service"},
      {"service", "--service-name", "x"},
      {"init-config", "-f"},
      // the version option belongs to the root command only
      {"status", "-V"},
      {"init-config", "--version"},
      {"service", "status", "-V"},
  };
  for (const auto& args : refused) {
    const Parsed p = parse(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(p.result.cli) << joined;
    EXPECT_EQ(p.result.exit_code, 2) << joined;
    EXPECT_FALSE(p.err.empty()) << joined;
  }
}

TEST(CommandLineTest, ServiceAloneShowsTheServiceHelp) {
  // A bare service is refused with 2 as above, yet the text on err is the list of its sub-commands
  // with their descriptions.
  const Parsed p = parse({"service"});
  EXPECT_NE(p.err.find("restart"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("查询 Windows 服务运行状态"), std::string::npos) << p.err;
}

TEST(CommandLineTest, HelpAndVersionExitWithZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "init-config"}, {"init-config", "--help"}}) {
    const Parsed p = parse(args);
    // cli is unset here as well, so an unset cli alone does not mean an error; the exit code has
    // to be read.
    EXPECT_FALSE(p.result.cli);
    EXPECT_EQ(p.result.exit_code, 0);
    EXPECT_FALSE(p.out.empty());
  }
  const Parsed v = parse({"--version"});
  EXPECT_EQ(v.result.exit_code, 0);
  EXPECT_EQ(v.out, std::string("orvanta ") + core::kVersion + "\n");
  EXPECT_EQ(parse({"-V"}).out, std::string("orvanta ") + core::kVersion + "\n");
  const Parsed h = parse({"help", "init-config"});
  EXPECT_NE(h.out.find("目标文件已存在时强制覆盖"), std::string::npos);
  EXPECT_NE(h.out.find("[default: config.toml]"), std::string::npos) << "the default of --out is shown";
  EXPECT_NE(h.out.find("Usage: orvanta init-config"), std::string::npos) << h.out;
}

TEST(CommandLineTest, GlobalOptionsStandBeforeOrAfterTheSubCommand) {
  // Both orders must give the same path, and service_name keeps its default in both.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"status", "--config", "/etc/o.toml"}, {"-c", "/etc/o.toml", "status"}}) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.result.cli) << p.err;
    EXPECT_EQ(p.result.cli->config, std::filesystem::path("/etc/o.toml"));
    EXPECT_EQ(command_of<StatusCommand>(p).service_name, "Orvanta");
  }
}

TEST(CommandLineTest, ListenAcceptsNumericAddresses) {
  const Parsed v4 = parse({"--listen", "0.0.0.0:8620"});
  ASSERT_TRUE(v4.result.cli);
  EXPECT_EQ(v4.result.cli->listen->to_string(), "0.0.0.0:8620");
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and
  // to_string puts them back.
  const Parsed v6 = parse({"--listen", "[::1]:8620"});
  ASSERT_TRUE(v6.result.cli);
  EXPECT_EQ(v6.result.cli->listen->to_string(), "[::1]:8620");
}

TEST(CommandLineTest, SubCommandDefaults) {
  const auto init = command_of<InitConfigCommand>(parse({"init-config"}));
  EXPECT_EQ(init.out, std::filesystem::path("config.toml"));
  EXPECT_FALSE(init.force);

  const auto ai = command_of<ConnectAiCommand>(parse({"connect-ai"}));
  EXPECT_FALSE(ai.client);
  EXPECT_EQ(ai.url, "http://127.0.0.1:8620/mcp");
  EXPECT_FALSE(ai.uninstall);

  EXPECT_EQ(command_of<UninstallCommand>(parse({"uninstall"})).service_name, "Orvanta");

  const auto imp = command_of<ImportPrototypeCommand>(parse({"import-prototype", "--from", "state/"}));
  EXPECT_EQ(imp.from, std::filesystem::path("state/"));
  EXPECT_FALSE(imp.screen);

  const auto recv = command_of<ReceiveCommand>(parse({"receive"}));
  // receive without a flag is accepted and leaves all three false. --rotate may be combined with
  // --enable, unlike --disable.
  EXPECT_FALSE(recv.enable || recv.disable || recv.rotate);
  const auto recv2 = command_of<ReceiveCommand>(parse({"receive", "--enable", "--rotate"}));
  EXPECT_TRUE(recv2.enable && recv2.rotate && !recv2.disable);

  const auto ic = command_of<InstallCliCommand>(parse({"install-cli", "--dir", "/opt/bin", "--if-missing"}));
  EXPECT_EQ(ic.dir, std::filesystem::path("/opt/bin"));
  EXPECT_TRUE(ic.if_missing);
  EXPECT_FALSE(command_of<InstallCliCommand>(parse({"install-cli"})).dir);
}

TEST(CommandLineTest, ServiceSubCommands) {
  // The name option goes after the action; placed straight after service with no action, it is
  // refused.
  const auto svc = command_of<ServiceCommand>(parse({"service", "stop", "--service-name", "Plant"}));
  EXPECT_EQ(svc.action.kind, ServiceAction::Kind::kStop);
  EXPECT_EQ(svc.action.service_name, "Plant");

  const auto inst = command_of<ServiceCommand>(parse({"service", "install", "--no-start"}));
  EXPECT_EQ(inst.action.kind, ServiceAction::Kind::kInstall);
  EXPECT_EQ(inst.action.install.service_name, "Orvanta");
  EXPECT_EQ(inst.action.install.display_name, "Orvanta Service");
  EXPECT_TRUE(inst.action.install.no_start);
  EXPECT_FALSE(inst.action.install.zentra_url);

  // The top-level install accepts the service options too, but its values sit in args instead of
  // action.install.
  const auto alias = command_of<InstallCommand>(parse({"install", "--zentra-url", "http://10.0.0.5:8080"}));
  EXPECT_EQ(alias.args.zentra_url, "http://10.0.0.5:8080");
  EXPECT_FALSE(alias.args.no_start);
}

TEST(CommandLineTest, CliTakesEveryWordAfterTheFirst) {
  EXPECT_TRUE(command_of<CliCommand>(parse({"cli"})).args.empty());
  // Words after cli are handed over unread. The closing --config shows it: as a global option it
  // takes a value, but here it is just one more word.
  const auto c = command_of<CliCommand>(parse({"cli", "vexa_tags_list", "--json", "-x", "--config"}));
  EXPECT_EQ(c.args, (std::vector<std::string>{"vexa_tags_list", "--json", "-x", "--config"}));
  // Options before cli are still parsed as global ones, so --data-dir and its value do not appear
  // in args, while --json directly after cli does.
  const auto dash = command_of<CliCommand>(parse({"--data-dir", "/d", "cli", "--json", "a"}));
  EXPECT_EQ(dash.args, (std::vector<std::string>{"--json", "a"}));
}

}  // namespace
}  // namespace vexa::server::process
