#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/plugins/local_only.hpp"

// The refusals (403) of the operations that only the server's own machine
// may perform; the handlers test vexa::server::net::is_local_request and answer these
// texts as refusal(text) through api::error_reply.
namespace vexa::server::api {

// `text` as the error of a refused local-only operation (kForbidden).
core::Error refusal(std::string_view text);

// Applying an update.
inline constexpr std::string_view kUpdateApply =
    "在线升级只能在服务所在电脑上操作（用 127.0.0.1 打开），远程只能看有没有新版（架构决策 D06）。";
// Installing, upgrading, rolling back and removing plug-ins, lending their
// tools, and changing the plug-in sources.
using plugins::kPluginManage;
// The local address of a plug-in's own page.
inline constexpr std::string_view kPluginUiUrl = "这个插件的界面是服务所在电脑上的本机网页，只能在那台电脑上打开";
// A plug-in page calling a tool that changes things.
std::string plugin_ui_call(std::string_view tool);
// Importing a project package and restoring a backup.
inline constexpr std::string_view kImportRestore =
    "导入和还原只能在服务所在电脑上操作；要从别的机器改这台的工程，请在那台 VEXA "
    "上用「下发到其他机器」（需要这台的接收口令）。";

// The push operations: the action's name and kLocalMachineOnly.
inline constexpr std::string_view kLocalMachineOnly = "只能在服务所在电脑上操作";
inline constexpr std::string_view kPushTargetAdd = "添加下发目标";
inline constexpr std::string_view kPushTargetDelete = "删除下发目标";
inline constexpr std::string_view kPushTargetHello = "试连下发目标";
inline constexpr std::string_view kPushOut = "下发工程";
inline constexpr std::string_view kPushUndo = "撤销下发";
inline constexpr std::string_view kPushReceiveSwitch = "打开或关闭接收下发";
inline constexpr std::string_view kPushReceiveRotate = "更换接收口令";
// `action` followed by kLocalMachineOnly.
std::string push_refusal(std::string_view action);

// The model connection and change plans.
inline constexpr std::string_view kModelChange = "为保护模型密钥安全，仅允许在本机访问时修改模型连接配置";
inline constexpr std::string_view kModelClear = "为保护模型密钥安全，仅允许在本机访问时清除模型连接配置";
inline constexpr std::string_view kModelProbe = "仅允许在本机访问时测试模型连接配置";
inline constexpr std::string_view kPlanApply = "为保障工程安全，仅允许在本机界面点击确认执行变更计划";

// The AI desktop client settings: refused as a Windows service, or to a
// caller that reached the server through the address `host`.
inline constexpr std::string_view kClientsAsService =
    "当前服务运行在 Windows 系统服务模式下，无法直接写入你个人电脑上的 AI "
    "助手配置；请点击「复制指令」贴给 AI 助手，或在本机桌面版中填入此服务地址一键接入。";
std::string clients_remote(std::string_view host);

// Opening folders on the server's desktop.
inline constexpr std::string_view kOpenDataDir =
    "当前为远程或系统服务访问，无法直接弹出服务端文件夹窗口，请复制路径后在目标主机查看。";
inline constexpr std::string_view kServerMachineOnly = "只能在服务端本机上操作（会在服务端主机上建目录或弹窗口）。";
inline constexpr std::string_view kBackupOpenDir = "打开备份目录";
inline constexpr std::string_view kBackupDirChange = "修改备份目录";
// Keeping fewer scheduled snapshots or switching the schedule off.
inline constexpr std::string_view kBackupProtectionLowered =
    "减少定时备份的保留份数或关闭定时备份只能在服务端本机上操作。";
// `action` followed by kServerMachineOnly.
std::string backup_refusal(std::string_view action);

}  // namespace vexa::server::api
