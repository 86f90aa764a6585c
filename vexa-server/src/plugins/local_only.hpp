#pragma once

#include <string_view>

namespace vexa::server::plugins {

// The refusal of a plug-in operation that only a caller on the server's own
// machine may perform (installing, upgrading, rolling back, removing and
// trying plug-ins, lending their tools, changing the plug-in sources), the
// same text for the REST endpoints and the MCP tools.
inline constexpr std::string_view kPluginManage =
    "远程访问只能查看和启停插件；安装、升级、回退、卸载、试跑请在服务所在电脑上用 127.0.0.1 "
    "打开或让本机 AI 助手来做（架构决策 D06 / D07）。";

}  // namespace vexa::server::plugins
