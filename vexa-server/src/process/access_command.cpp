#include "vexa-server/src/process/access_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <istream>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "vexa-access/src/access.hpp"
#include "vexa-access/src/admin.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/process/start_settings.hpp"

namespace vexa::server::process {

namespace {

namespace fs = std::filesystem;

struct Opened {
  fs::path data_dir;
  access::AccessSettings settings;
  std::unique_ptr<access::AccessStore> store;
};

core::Result<Opened> open_access(const Cli& cli) {
  auto config = process::prepare_settings(cli);
  if (!config) return core::fail(std::move(config.error()));
  auto settings = access::load_access_settings(config->data_dir);
  if (!settings) return core::fail(std::move(settings.error()));
  return Opened{config->data_dir, *settings, access::lazy_access_store(access::access_store_path(config->data_dir))};
}

core::Error usage(std::string text) { return core::Error(std::move(text), core::ErrorKind::kInvalid); }

core::Result<access::Role> role_of(std::string_view text) {
  if (auto role = access::parse_role(text)) return *role;
  return core::fail(usage(fmt::format("未知的角色：{}（可选 viewer、operator、engineer、admin）", text)));
}

std::string time_text(std::optional<std::int64_t> ms) {
  if (!ms) return "—";
  return core::format_local(core::from_unix_ms(*ms), "%Y-%m-%d %H:%M");
}

// One line of `in` with echo off when it is a terminal.
std::string read_hidden(std::istream& in, bool terminal) {
  termios saved{};
  const bool hide = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(in, line);
  if (hide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

core::Result<std::string> read_password(const UserCommand& cmd, std::istream& in, std::ostream& err) {
  if (cmd.password_stdin) {
    std::string line = read_hidden(in, false);
    if (!in && line.empty()) return core::fail(usage("标准输入里没有密码"));
    return line;
  }
  if (::isatty(STDIN_FILENO) == 0)
    return core::fail(usage("请在终端里输入密码，或加 --password-stdin 从标准输入读一行"));
  err << "新密码：" << std::flush;
  std::string first = read_hidden(in, true);
  err << "\n再输入一次：" << std::flush;
  std::string second = read_hidden(in, true);
  err << "\n";
  if (first != second) return core::fail(usage("两次输入的密码不一致"));
  return first;
}

core::Result<void> need_name(std::string_view name, std::string_view what) {
  if (name.empty()) return core::fail(usage(fmt::format("请给出{}", what)));
  return {};
}

void print_users(const std::vector<access::User>& users, std::ostream& out) {
  if (users.empty()) {
    out << "还没有账号（orvanta user add NAME --role admin）\n";
    return;
  }
  for (const access::User& u : users) {
    out << fmt::format("{}\t{}\t{}\t{}\t最近登录 {}\n", u.name, u.display_name, access::role_name(u.role),
                       u.disabled ? "已停用" : "启用", time_text(u.last_login_ms));
  }
}

}  // namespace

core::Result<void> access_command(const Cli& cli, const AccessCommand& cmd, std::ostream& out) {
  auto opened = open_access(cli);
  if (!opened) return core::fail(std::move(opened.error()));
  access::AccessSettings settings = opened->settings;
  if (cmd.action != "status") {
    auto switched = access::set_enabled(opened->data_dir, *opened->store, cmd.action == "enable");
    if (!switched) return core::fail(std::move(switched.error()));
    settings = *switched;
  }
  auto users = opened->store->list_users();
  if (!users) return core::fail(std::move(users.error()));
  auto admins = opened->store->enabled_admins();
  if (!admins) return core::fail(std::move(admins.error()));
  out << fmt::format("数据目录：{}\n", core::display_path(opened->data_dir));
  out << fmt::format("访问控制：{}\n", settings.enabled ? "已开启" : "已关闭");
  out << fmt::format("账号：{} 个（启用的管理员 {} 个）；会话空闲 {} 分钟后失效\n", users->size(), *admins,
                     settings.session_idle_minutes);
  return {};
}

core::Result<void> user_command(const Cli& cli, const UserCommand& cmd, std::istream& in, std::ostream& out,
                                std::ostream& err) {
  auto opened = open_access(cli);
  if (!opened) return core::fail(std::move(opened.error()));
  access::AccessStore& store = *opened->store;
  const bool enabled = opened->settings.enabled;
  if (cmd.action == "list") {
    auto users = store.list_users();
    if (!users) return core::fail(std::move(users.error()));
    print_users(*users, out);
    return {};
  }
  if (auto ok = need_name(cmd.name, "用户名"); !ok) return ok;
  if (cmd.action == "add") {
    auto role = role_of(cmd.role);
    if (!role) return core::fail(std::move(role.error()));
    auto password = read_password(cmd, in, err);
    if (!password) return core::fail(std::move(password.error()));
    auto added = access::add_user(store, {cmd.name, cmd.display_name, *role, *password}, access::system_clock_ms());
    if (!added) return core::fail(std::move(added.error()));
    out << fmt::format("已添加账号 {}（{}，{}）\n", added->name, added->display_name, access::role_word(added->role));
    return {};
  }
  if (cmd.action == "passwd") {
    auto password = read_password(cmd, in, err);
    if (!password) return core::fail(std::move(password.error()));
    if (auto done = access::change_password(store, cmd.name, *password); !done) return done;
    out << fmt::format("已更改 {} 的密码，它的所有会话已结束\n", cmd.name);
    return {};
  }
  if (cmd.action == "delete") {
    if (auto done = access::delete_user(store, cmd.name, enabled); !done) return done;
    out << fmt::format("已删除账号 {}\n", cmd.name);
    return {};
  }
  const bool disable = cmd.action == "disable";
  auto changed = access::change_user(store, cmd.name, access::UserChange::set_disabled(disable), enabled);
  if (!changed) return core::fail(std::move(changed.error()));
  out << fmt::format("账号 {} 已{}\n", cmd.name, disable ? "停用，它的所有会话已结束" : "启用");
  return {};
}

core::Result<void> token_command(const Cli& cli, const TokenCommand& cmd, std::ostream& out) {
  auto opened = open_access(cli);
  if (!opened) return core::fail(std::move(opened.error()));
  access::AccessStore& store = *opened->store;
  if (cmd.action == "list") {
    auto tokens = store.list_tokens();
    if (!tokens) return core::fail(std::move(tokens.error()));
    if (tokens->empty()) out << "还没有令牌（orvanta token add NAME --role viewer）\n";
    for (const access::Token& t : *tokens) {
      out << fmt::format("{}\t{}\t{}\t到期 {}\t最近使用 {}{}\n", t.id, t.name, access::role_name(t.role),
                         time_text(t.expires_at_ms), time_text(t.last_used_ms), t.revoked_at_ms ? "\t已吊销" : "");
    }
    return {};
  }
  if (auto ok = need_name(cmd.name, cmd.action == "add" ? "令牌名称" : "令牌编号"); !ok) return ok;
  if (cmd.action == "add") {
    auto role = role_of(cmd.role);
    if (!role) return core::fail(std::move(role.error()));
    auto made = access::add_token(store, cmd.name, *role, cmd.days, access::system_clock_ms());
    if (!made) return core::fail(std::move(made.error()));
    out << fmt::format("已创建令牌 {}（编号 {}，{}，到期 {}）。它只显示这一次，请妥善保存：\n{}\n", made->token.name,
                       made->token.id, access::role_word(made->token.role), time_text(made->token.expires_at_ms),
                       made->secret);
    return {};
  }
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(cmd.name.data(), cmd.name.data() + cmd.name.size(), id);
  if (ec != std::errc() || end != cmd.name.data() + cmd.name.size())
    return core::fail(usage(fmt::format("令牌编号须为数字：{}", cmd.name)));
  auto revoked = store.revoke_token(id, access::system_clock_ms());
  if (!revoked) return core::fail(std::move(revoked.error()));
  out << fmt::format("已吊销令牌 {}（{}）\n", revoked->id, revoked->name);
  return {};
}

}  // namespace vexa::server::process
