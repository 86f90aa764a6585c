#include "vexa-server/src/process/command_line.hpp"

#include <algorithm>
#include <ostream>

#include <CLI/CLI.hpp>

#include "vexa-core/version.hpp"

namespace vexa::server::process {

namespace {

struct Grammar {
  CLI::App app{"Orvanta 服务端", "orvanta"};
  Cli cli;
  std::string listen_text;

  CLI::App* help_cmd = nullptr;
  std::string help_topic;

  CLI::App* import_prototype = nullptr;
  ImportPrototypeCommand import_args;
  CLI::App* init_config = nullptr;
  InitConfigCommand init_args;
  CLI::App* service = nullptr;
  std::vector<std::pair<CLI::App*, ServiceAction::Kind>> service_subs;
  ServiceAction service_action;
  CLI::App* install = nullptr;
  InstallArgs install_args;
  CLI::App* uninstall = nullptr;
  UninstallCommand uninstall_args;
  CLI::App* status = nullptr;
  StatusCommand status_args;
  CLI::App* connect_ai = nullptr;
  ConnectAiCommand connect_args;
  CLI::App* cli_cmd = nullptr;
  CLI::App* receive = nullptr;
  ReceiveCommand receive_args;
  CLI::App* access = nullptr;
  AccessCommand access_args;
  CLI::App* user = nullptr;
  UserCommand user_args;
  CLI::App* token = nullptr;
  TokenCommand token_args;
  CLI::App* install_cli = nullptr;
  InstallCliCommand install_cli_args;
  std::string install_cli_dir;

  Grammar() { build(); }

  void build();
  void add_install_options(CLI::App* sub, InstallArgs& args);
  void add_service_subcommands();
  Cli collect();
};

// Takes the option's current value as its default and shows it after the
// help text, as "[default: X]".
CLI::Option* with_default(CLI::Option* opt) {
  opt->capture_default_str();
  const std::string shown = "[default: " + opt->get_default_str() + "]";
  opt->description(opt->get_description().empty() ? shown : opt->get_description() + " " + shown);
  return opt;
}

std::string check_socket_addr(const std::string& text) {
  return net::SocketAddr::parse(text) ? std::string() : "invalid socket address syntax: " + text;
}

void Grammar::add_install_options(CLI::App* sub, InstallArgs& args) {
  with_default(sub->add_option("--service-name", args.service_name, "Windows 服务名（默认 Orvanta）")
                   ->option_text("SERVICE_NAME"));
  with_default(sub->add_option("--display-name", args.display_name, "Windows 服务显示名")->option_text("DISPLAY_NAME"));
  sub->add_option("--zentra-url", args.zentra_url,
                  "可选：首次安装时预配 ZENTRA 只读地址（如 http://192.168.1.20:8080）；已有 collect.json 时不覆盖")
      ->option_text("ZENTRA_URL");
  sub->add_flag("--no-start", args.no_start, "仅注册开机自启服务，安装后暂不立即启动");
}

void Grammar::add_service_subcommands() {
  struct Sub {
    const char* name;
    const char* about;
    ServiceAction::Kind kind;
  };
  static constexpr Sub kSubs[] = {
      {"install", "注册（或原地升级）为 Windows 开机自启服务", ServiceAction::Kind::kInstall},
      {"uninstall", "停止并卸载 Windows 服务（保留 data/ 工程与历史数据）", ServiceAction::Kind::kUninstall},
      {"start", "启动 Windows 服务", ServiceAction::Kind::kStart},
      {"stop", "优雅停止 Windows 服务", ServiceAction::Kind::kStop},
      {"restart", "重启 Windows 服务", ServiceAction::Kind::kRestart},
      {"status", "查询 Windows 服务运行状态", ServiceAction::Kind::kStatus},
      {"run", "内部入口：由 Windows 服务管理器（SCM）拉起运行", ServiceAction::Kind::kRun},
  };
  for (const auto& s : kSubs) {
    CLI::App* sub = service->add_subcommand(s.name, s.about);
    if (s.kind == ServiceAction::Kind::kInstall) {
      add_install_options(sub, service_action.install);
    } else {
      with_default(sub->add_option("--service-name", service_action.service_name)->option_text("SERVICE_NAME"));
    }
    service_subs.emplace_back(sub, s.kind);
  }
}

void Grammar::build() {
  app.set_version_flag("-V,--version", std::string("orvanta ") + core::kVersion);
  app.fallthrough();  // global options may stand after the sub-command
  app.require_subcommand(0, 1);

  app.add_option("-c,--config", cli.config, "TOML 配置文件路径（不填则按 VEXA_CONFIG 或数据根目录查找）")
      ->option_text("CONFIG");
  app.add_option("--listen", listen_text, "覆盖监听地址，如 0.0.0.0:8620")
      ->option_text("LISTEN")
      ->check(check_socket_addr);
  app.add_option("--data-dir", cli.data_dir, "覆盖数据目录")->option_text("DATA_DIR");

  import_prototype =
      app.add_subcommand("import-prototype", "从原型目录或单个 screen.json 只读导入画面到当前工程（绝不修改源目录）");
  import_prototype
      ->add_option("--from", import_args.from, "原型路径：支持 state/、state/screens/、单个画面目录或 screen.json 文件")
      ->option_text("FROM")
      ->required();
  import_prototype->add_option("--screen", import_args.screen, "只导入指定的画面 ID；不填则导入源目录下全部合法画面")
      ->option_text("SCREEN");

  init_config = app.add_subcommand("init-config", "生成一份带中文注释的标准 config.toml 配置文件");
  with_default(
      init_config->add_option("--out", init_args.out, "输出路径（默认当前目录 config.toml）")->option_text("OUT"));
  init_config->add_flag("--force", init_args.force, "目标文件已存在时强制覆盖");

  service = app.add_subcommand("service", "Windows 服务管理（install / uninstall / start / stop / restart / status）");
  service->require_subcommand(1);
  add_service_subcommands();

  install = app.add_subcommand("install", "快捷别名：注册（或升级）Windows 开机自启服务（同 `service install`）");
  add_install_options(install, install_args);

  uninstall = app.add_subcommand("uninstall", "快捷别名：卸载 Windows 服务（同 `service uninstall`，保留 data/）");
  with_default(uninstall->add_option("--service-name", uninstall_args.service_name)->option_text("SERVICE_NAME"));
  status = app.add_subcommand("status", "快捷别名：查看 Windows 服务状态（同 `service status`）");
  with_default(status->add_option("--service-name", status_args.service_name)->option_text("SERVICE_NAME"));

  connect_ai =
      app.add_subcommand("connect-ai", "将本机 AI 助手（WorkBuddy / Codex / Claude Code 等 11 款）一键接入或移除");
  connect_ai
      ->add_option("--client", connect_args.client,
                   "目标 AI 助手（workbuddy/codex/claude/codebuddy/commandcode/qoder/trae/kimi/qwen/antigravity/"
                   "opencode）；省略时仅列出探测状态")
      ->option_text("CLIENT");
  with_default(connect_ai->add_option("--url", connect_args.url, "目标 VEXA MCP 地址（默认 http://127.0.0.1:8620/mcp）")
                   ->option_text("URL"));
  connect_ai->add_flag("--uninstall", connect_args.uninstall, "移除已写入的 MCP 条目与实施技能（保留并备份其他配置）");

  cli_cmd = app.add_subcommand("cli",
                               "命令行：借给 AI 助手的工具同名同参都能在这里调（`orvanta cli help` 看全部；装好 vexa "
                               "命令后直接 `vexa …`）");
  cli_cmd->fallthrough(false);  // every word after `cli` belongs to the client
  cli_cmd->prefix_command();
  cli_cmd->allow_extras();

  receive = app.add_subcommand("receive",
                               "接收下发：本机是否允许别的 VEXA 把工程下发过来（不带参数看状态和口令；Windows "
                               "服务器上用，按 --config / --data-dir 找数据目录）");
  CLI::Option* enable = receive->add_flag("--enable", receive_args.enable, "打开接收（没有口令就生成一个）");
  receive->add_flag("--disable", receive_args.disable, "关闭接收")->excludes(enable);
  receive->add_flag("--rotate", receive_args.rotate, "换一个口令（旧的立即失效）");

  access = app.add_subcommand("access",
                              "访问控制：开启（需要至少一个启用的管理员）、关闭或查看状态（只能在服务所在电脑上用）");
  access->add_option("action", access_args.action, "enable | disable | status")
      ->required()
      ->check(CLI::IsMember({"enable", "disable", "status"}))
      ->option_text("ACTION");

  user = app.add_subcommand("user", "账号：add / passwd / list / enable / disable / delete（密码从终端输入，不回显）");
  user->add_option("action", user_args.action, "add | passwd | list | enable | disable | delete")
      ->required()
      ->check(CLI::IsMember({"add", "passwd", "list", "enable", "disable", "delete"}))
      ->option_text("ACTION");
  user->add_option("name", user_args.name, "用户名（登录名，1–32 个字符）")->option_text("NAME");
  with_default(
      user->add_option("--role", user_args.role, "角色：viewer / operator / engineer / admin")->option_text("ROLE"));
  user->add_option("--display-name", user_args.display_name, "显示名（报警确认人等处显示；默认同用户名）")
      ->option_text("TEXT");
  user->add_flag("--password-stdin", user_args.password_stdin, "从标准输入读一行作为密码（脚本用）");

  token = app.add_subcommand("token", "API 令牌：add NAME / list / revoke ID（令牌只在创建时显示一次）");
  token->add_option("action", token_args.action, "add | list | revoke")
      ->required()
      ->check(CLI::IsMember({"add", "list", "revoke"}))
      ->option_text("ACTION");
  token->add_option("name", token_args.name, "令牌名称（add）或编号（revoke）")->option_text("NAME|ID");
  with_default(
      token->add_option("--role", token_args.role, "角色：viewer / operator / engineer / admin")->option_text("ROLE"));
  token->add_option("--days", token_args.days, "有效天数（默认长期有效）")->option_text("N");

  install_cli = app.add_subcommand(
      "install-cli", "安装 vexa 命令：macOS / Linux 在 ~/.local/bin/vexa 建链接，Windows 在程序旁写 vexa.cmd");
  install_cli
      ->add_option("--dir", install_cli_dir,
                   "装到哪个目录（默认 macOS / Linux 为 ~/.local/bin，Windows 为程序所在目录）")
      ->option_text("DIR");
  install_cli->add_flag("--if-missing", install_cli_args.if_missing, "已经装过就不动（桌面版启动时用）");

  help_cmd = app.add_subcommand("help", "显示帮助（或指定子命令的帮助）");
  help_cmd->add_option("command", help_topic)->option_text("COMMAND");
}

// An option or flag given more than once on one command refuses the line.
void refuse_repeats(const CLI::App* app) {
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->count() > 1) throw CLI::ArgumentMismatch(opt->get_name() + " was given more than once");
  }
  for (const CLI::App* sub : app->get_subcommands()) refuse_repeats(sub);
}

Cli Grammar::collect() {
  Cli out = cli;
  if (!listen_text.empty()) out.listen = net::SocketAddr::parse(listen_text);
  if (import_prototype->parsed()) out.command = import_args;
  if (init_config->parsed()) out.command = init_args;
  if (service->parsed()) {
    for (const auto& [sub, kind] : service_subs) {
      if (sub->parsed()) {
        ServiceAction action = service_action;
        action.kind = kind;
        out.command = ServiceCommand{action};
      }
    }
  }
  if (install->parsed()) out.command = InstallCommand{install_args};
  if (uninstall->parsed()) out.command = uninstall_args;
  if (status->parsed()) out.command = status_args;
  if (connect_ai->parsed()) out.command = connect_args;
  if (cli_cmd->parsed()) out.command = CliCommand{cli_cmd->remaining()};
  if (receive->parsed()) out.command = receive_args;
  if (access->parsed()) out.command = access_args;
  if (user->parsed()) out.command = user_args;
  if (token->parsed()) out.command = token_args;
  if (install_cli->parsed()) {
    InstallCliCommand args = install_cli_args;
    if (install_cli->get_option("--dir")->count() > 0) args.dir = std::filesystem::path(install_cli_dir);
    out.command = args;
  }
  return out;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Grammar g;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    g.app.parse(reversed);
    refuse_repeats(&g.app);
  } catch (const CLI::CallForHelp& e) {
    g.app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    // fallthrough() lets the root's options stand after a sub-command, the
    // version option too; that one is the root's alone.
    if (!g.app.get_subcommands().empty()) {
      const bool is_long = std::find(args.begin(), args.end(), "--version") != args.end();
      g.app.exit(CLI::ExtrasError({is_long ? "--version" : "-V"}), out, err);
      return {std::nullopt, 2};
    }
    g.app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    if (g.service->parsed() && args.size() > 0 && args.back() == "service") {
      err << g.service->help();
    } else {
      g.app.exit(e, out, err);
    }
    return {std::nullopt, 2};
  }
  if (g.help_cmd->parsed()) {
    const CLI::App* topic = &g.app;
    if (!g.help_topic.empty()) {
      try {
        topic = g.app.get_subcommand(g.help_topic);
      } catch (const CLI::OptionNotFound&) {
        err << "error: unrecognized subcommand '" << g.help_topic << "'\n";
        return {std::nullopt, 2};
      }
    }
    out << (topic == &g.app ? g.app.help() : topic->help(g.app.get_name()));
    return {std::nullopt, 0};
  }
  return {g.collect(), 0};
}

}  // namespace vexa::server::process
