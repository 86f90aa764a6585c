#include "vexa-server/src/process/receive_command.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/process/start_settings.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/settings.hpp"

namespace vexa::server::process {

namespace {

constexpr std::size_t kShownEvents = 10;

void print(const std::filesystem::path& data_dir, const push::ReceiveSettings& settings, std::ostream& out) {
  out << fmt::format("数据目录：{}\n", core::display_path(data_dir));
  out << fmt::format("接收下发：{}\n", settings.enabled ? "已打开" : "已关闭");
  if (!settings.key.empty()) {
    out << fmt::format("接收口令：{}（{} 生成；在发起下发的那台 VEXA 添加本机时填）\n",
                       push::format_receive_key(push::normalize_key(settings.key)), settings.key_created_at);
  }
  const std::size_t shown = std::min(settings.events.size(), kShownEvents);
  for (std::size_t i = 0; i < shown; ++i) {
    const push::ReceiveEvent& e = settings.events[i];
    out << fmt::format("  {} {} {} {}{}\n", e.at, e.ip, e.action, e.ok ? "成功" : "失败",
                       e.detail.empty() ? std::string() : "：" + e.detail);
  }
}

}  // namespace

core::Result<void> receive_command(const Cli& cli, const ReceiveCommand& cmd, std::ostream& out) {
  auto config = process::prepare_settings(cli);
  if (!config) return core::fail(std::move(config.error()));
  const std::filesystem::path& data_dir = config->data_dir;
  push::ReceiveSettings settings = push::load_receive_settings(data_dir);
  if (cmd.enable || cmd.disable) {
    auto switched = push::set_receive_enabled(data_dir, cmd.enable);
    if (!switched) return core::fail(std::move(switched.error()));
    settings = std::move(*switched);
  }
  if (cmd.rotate) {
    auto rotated = push::rotate_receive_key(data_dir);
    if (!rotated) return core::fail(std::move(rotated.error()));
    settings = std::move(*rotated);
  }
  print(data_dir, settings, out);
  return {};
}

}  // namespace vexa::server::process
