#include "vexa-server/src/api/local_only.hpp"

#include <fmt/format.h>

namespace vexa::server::api {

core::Error refusal(std::string_view text) { return core::Error(std::string(text), core::ErrorKind::kForbidden); }

std::string plugin_ui_call(std::string_view tool) {
  return fmt::format("工具「{}」会改东西，远程访问只能用插件页面里只读的功能", tool);
}

std::string push_refusal(std::string_view action) { return fmt::format("{}{}", action, kLocalMachineOnly); }

std::string clients_remote(std::string_view host) {
  return fmt::format(
      "当前正通过远程地址（{}）访问，为保护安全不能直接修改远程主机上的助手配置；请点击「复制指令」贴给本机 AI "
      "助手，或在本机桌面版中填入该地址一键接入。",
      host);
}

std::string backup_refusal(std::string_view action) { return fmt::format("{}{}", action, kServerMachineOnly); }

}  // namespace vexa::server::api
