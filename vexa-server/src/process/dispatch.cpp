#include "vexa-server/src/process/dispatch.hpp"

#include <sys/stat.h>

#include <csignal>
#include <iostream>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-server/src/cli/install_cli.hpp"
#include "vexa-server/src/cli/run.hpp"
#include "vexa-server/src/process/data_dir.hpp"
#include "vexa-server/src/process/connect_ai_command.hpp"
#include "vexa-project/src/project_import.hpp"
#include "vexa-server/src/process/access_command.hpp"
#include "vexa-server/src/process/receive_command.hpp"
#include "vexa-server/src/process/service_command.hpp"
#include "vexa-server/src/process/start_settings.hpp"

namespace vexa::server::process {

namespace fs = std::filesystem;

namespace {

// Which face the executable shows, decided before anything else is read.
std::optional<std::vector<std::string>> client_face_args(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  if (!argv.empty() && core::iequals_ascii(fs::path(argv[0]).stem().native(), "vexa")) return args;
  if (args.empty()) return std::nullopt;
  if (args[0] == "cli") return std::vector<std::string>(args.begin() + 1, args.end());
  if (args[0].starts_with("vexa_") || args[0].starts_with("plugin__")) return args;
  return std::nullopt;
}

core::Result<void> init_config(const Cli& cli, const InitConfigCommand& cmd, std::ostream& out) {
  std::error_code ec;
  if (fs::symlink_status(cmd.out, ec).type() != fs::file_type::not_found && !ec && !cmd.force) {
    return core::fail(fmt::format("配置文件 {} 已存在（如需覆盖请加 --force）", core::display_path(cmd.out)),
                      core::ErrorKind::kConflict);
  }
  ServerConfig cfg;
  cfg.listen = cli.listen.value_or(net::SocketAddr::v4("127.0.0.1", 8620));
  cfg.data_dir = cli.data_dir.value_or(process::default_data_dir());
  if (const fs::path parent = cmd.out.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return core::fail(core::Error::from_system(ec));
  }
  if (auto w = core::write_atomic(cmd.out, process::render_config_template(cfg), true); !w) {
    return core::fail(w.error());
  }
  out << fmt::format("已生成配置文件：{}", core::display_path(cmd.out)) << "\n";
  return {};
}

core::Result<void> import_prototype(const Cli& cli, const ImportPrototypeCommand& cmd, std::ostream& out) {
  auto settings = process::prepare_settings(cli);
  if (!settings) return core::fail(std::move(settings.error()));
  auto imported = project::import_prototype(project::ProjectStore{settings->data_dir}, cmd.from, cmd.screen);
  if (!imported) return core::fail(std::move(imported.error()));
  for (const project::ImportedScreen& s : *imported) out << project::imported_screen_line(s) << "\n";
  out << fmt::format("共导入 {} 个画面（源文件未改动）", imported->size()) << "\n";
  return {};
}

// What each sub-command does, for the ones handled without leaving here.
struct Dispatcher {
  const Cli& cli;
  std::ostream& out;
  std::ostream& err;
  int exit_code = 0;

  core::Result<void> operator()(const InitConfigCommand& c) { return init_config(cli, c, out); }
  core::Result<void> operator()(const InstallCliCommand& c) {
    const cli::InstallCliAnswer answer = cli::install_cli(c.dir, c.if_missing, process::env_text("HOME"));
    out << answer.to_json() << "\n";
    if (!answer.ok) exit_code = 1;
    return {};
  }
  core::Result<void> operator()(const CliCommand& c) {
    exit_code = cli::run(c.args, out, err);
    return {};
  }
  core::Result<void> operator()(const ImportPrototypeCommand& c) { return import_prototype(cli, c, out); }
  core::Result<void> operator()(const ServiceCommand& c) { return service(c.action); }
  core::Result<void> operator()(const InstallCommand& c) {
    return service(ServiceAction{ServiceAction::Kind::kInstall, c.args});
  }
  core::Result<void> operator()(const UninstallCommand& c) {
    return service(ServiceAction{ServiceAction::Kind::kUninstall, {}, c.service_name});
  }
  core::Result<void> operator()(const StatusCommand& c) {
    return service(ServiceAction{ServiceAction::Kind::kStatus, {}, c.service_name});
  }
  core::Result<void> operator()(const ConnectAiCommand& c) { return connect_ai_command(c, out); }
  core::Result<void> operator()(const ReceiveCommand& c) { return receive_command(cli, c, out); }
  core::Result<void> operator()(const AccessCommand& c) { return access_command(cli, c, out); }
  core::Result<void> operator()(const UserCommand& c) { return user_command(cli, c, std::cin, out, err); }
  core::Result<void> operator()(const TokenCommand& c) { return token_command(cli, c, out); }

  core::Result<void> service(const ServiceAction& action) {
    auto code = process::service_command(cli, action, out);
    if (!code) return core::fail(code.error());
    exit_code = *code;
    return {};
  }
};

}  // namespace

int main_dispatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  if (auto client_args = client_face_args(argv)) return cli::run(*client_args, out, err);

  const std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const ParsedCommandLine parsed = parse_command_line(args, out, err);
  if (!parsed.cli) return parsed.exit_code;
  const Cli& cli = *parsed.cli;

  Dispatcher dispatcher{cli, out, err};
  const core::Result<void> result = cli.command ? std::visit(dispatcher, *cli.command) : console_start(cli);
  if (!result) {
    out.flush();
    err << "Error: " << result.error().report() << "\n";
    return 1;
  }
  return dispatcher.exit_code;
}

int main_dispatch(int argc, char** argv) {
  // A reader of the console output that goes away (a closed pipe) must not
  // end the server: writes then fail with EPIPE, which the writers ignore,
  // and sockets of peers that left fail the same way.
  std::signal(SIGPIPE, SIG_IGN);
  // Folders and files are never writable by others, whatever umask the
  // environment left (000 would make the data directory world-writable).
  ::umask(::umask(0) | 022);
  std::vector<std::string> all(argv, argv + argc);
  return main_dispatch(all, std::cout, std::cerr);
}

}  // namespace vexa::server::process
