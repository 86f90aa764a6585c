#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server::process {

// Options of `service install` and of its alias `install`.
struct InstallArgs {
  std::string service_name = "Orvanta";
  std::string display_name = "Orvanta Service";
  std::optional<std::string> zentra_url;
  bool no_start = false;
};

// The sub-command of `service`.
struct ServiceAction {
  enum class Kind { kInstall, kUninstall, kStart, kStop, kRestart, kStatus, kRun };
  Kind kind = Kind::kStatus;
  InstallArgs install;                   // kInstall only
  std::string service_name = "Orvanta";  // every other kind
};

// The sub-commands, one record each.
struct ImportPrototypeCommand {
  std::filesystem::path from;
  std::optional<std::string> screen;
};
struct InitConfigCommand {
  std::filesystem::path out = "config.toml";
  bool force = false;
};
struct ServiceCommand {
  ServiceAction action;
};
struct InstallCommand {
  InstallArgs args;
};
struct UninstallCommand {
  std::string service_name = "Orvanta";
};
struct StatusCommand {
  std::string service_name = "Orvanta";
};
struct ConnectAiCommand {
  std::optional<std::string> client;
  std::string url = "http://127.0.0.1:8620/mcp";
  bool uninstall = false;
};
struct CliCommand {
  std::vector<std::string> args;
};
struct ReceiveCommand {
  bool enable = false;
  bool disable = false;
  bool rotate = false;
};
// `access enable|disable|status`.
struct AccessCommand {
  std::string action;
};
// `user add|passwd|list|enable|disable|delete [NAME]`.
struct UserCommand {
  std::string action;
  std::string name;
  std::string role = "viewer";
  std::string display_name;
  bool password_stdin = false;
};
// `token add NAME|list|revoke ID`.
struct TokenCommand {
  std::string action;
  std::string name;  // the token's name (add) or id (revoke)
  std::string role = "viewer";
  std::optional<std::int64_t> days;
};
struct InstallCliCommand {
  std::optional<std::filesystem::path> dir;
  bool if_missing = false;
};

using Commands = std::variant<ImportPrototypeCommand, InitConfigCommand, ServiceCommand, InstallCommand,
                              UninstallCommand, StatusCommand, ConnectAiCommand, CliCommand, ReceiveCommand,
                              InstallCliCommand, AccessCommand, UserCommand, TokenCommand>;

// The parsed server command line.
struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<net::SocketAddr> listen;
  std::optional<std::filesystem::path> data_dir;
  std::optional<Commands> command;
};

// The outcome of parsing: the accepted command line, or the exit status the
// process must end with (2 refused, 0 help or version) after the text that
// was already written to `out` / `err`.
struct ParsedCommandLine {
  std::optional<Cli> cli;
  int exit_code = 0;
};

// Parses `args` (without the program path). Help and version go to `out`,
// refusals to `err`.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vexa::server::process
