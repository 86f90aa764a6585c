/*
 * Serves a request to put a prompt on the clipboard and bring a desktop client forward.
 * launch_desktop_client copies first, then resolves the client and passes it to
 * open_desktop_client, which asks launch_url for an address and the launcher to open it. A failed
 * copy or opening is not an error: it shows in the answer's fields, and the user is told to switch
 * and paste by hand. Only an unknown client makes the call fail.
 */
#include "vexa-server/src/clients/launch.hpp"

#include <fmt/format.h>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/clipboard.hpp"
#include "vexa-server/src/clients/locations.hpp"

namespace vexa::server::clients {

namespace {

constexpr std::string_view kPasteKey = "Ctrl+V";
constexpr std::string_view kClientsLog = "orvanta::clients";

std::string manual_message(std::string_view name) {
  return fmt::format("请切换到你的 {} 对话框按 {} 粘贴发送。", name, kPasteKey);
}

// Why the opener did not hand `url` on, for the log.
std::string open_failure(std::string_view url, const core::Result<std::optional<int>>& ended) {
  // `ended` has two levels: an error means that the opener gave no result at all, a value holds
  // its exit code.
  if (!ended) return fmt::format("打开 {} 未成功：{}", url, ended.error().message());
  return fmt::format("打开 {} 未成功：退出码 {}", url, ended->value_or(0));
}

}  // namespace

const core::json::RecordOf<ClientLaunchReq>& json_record(std::type_identity<ClientLaunchReq>) {
  namespace j = core::json;
  using R = ClientLaunchReq;
  // Built once at the first call, which C++ makes thread-safe for a local static; the returned
  // reference stays valid until the program ends.
  static const auto r = j::Record::of<R>("ClientLaunchReq", {
                                                                j::field<&R::client>("client"),
                                                                j::field<&R::prompt>("prompt"),
                                                                j::field<&R::copy_to_clipboard>("copy_to_clipboard"),
                                                                j::field<&R::copy_only>("copy_only"),
                                                            });
  return r;
}

const core::json::RecordOf<ClientLaunchResult>& json_record(std::type_identity<ClientLaunchResult>) {
  namespace j = core::json;
  using R = ClientLaunchResult;
  static const auto r =
      j::Record::of<R>("ClientLaunchResult", {
                                                 j::required<&R::ok>("ok"),
                                                 j::required<&R::client>("client"),
                                                 j::required<&R::client_name>("client_name"),
                                                 j::required<&R::launched>("launched"),
                                                 j::required<&R::clipboard_copied>("clipboard_copied"),
                                                 j::required<&R::method>("method"),
                                                 j::required<&R::message>("message"),
                                             });
  return r;
}

std::optional<std::string> launch_url(std::string_view id) {
  // Offered without looking for an installation, while "claude" needs its desktop app to be found.
  // Any other id has no address and falls to the manual message.
  if (id == "workbuddy") return "workbuddy://home";
  if (id == "claude" && desktop_app_installed(id)) return "claude://";
  return std::nullopt;
}

DesktopOpen open_desktop_client(launch::FolderLauncher& launcher, std::string_view id, std::string_view name,
                                std::chrono::milliseconds wait) {
  const auto url = launch_url(id);
  if (!url) return {false, "manual", manual_message(name)};
  const auto ended = launcher.open_address(*url, wait);
  // An empty inner value means that the opener was still running when `wait` ran out. This branch
  // only logs; address_handed_on below decides the outcome.
  if (ended && !*ended) {
    // Converted to fractional seconds, so a wait of 1500 ms is logged as 1.5 rather than cut to 1.
    core::log::info(kClientsLog, "打开 {} 的程序在 {} 秒内没有结束，按已唤起计", *url,
                    std::chrono::duration_cast<std::chrono::duration<double>>(wait).count());
  }
  if (ended && launch::address_handed_on(*ended)) {
    return {true, fmt::format("url:{}", *url), fmt::format("已唤起 {}，按 {} 粘贴发送即可。", name, kPasteKey)};
  }
  core::log::warn(kClientsLog, "{}", open_failure(*url, ended));
  return {false, "manual", manual_message(name)};
}

core::Result<ClientLaunchResult> launch_desktop_client(const ClientLaunchReq& req, launch::FolderLauncher& launcher,
                                                       std::chrono::milliseconds wait) {
  ClientLaunchResult answer;
  // An empty prompt counts as none, so it does not wipe what the clipboard holds.
  const bool has_prompt = req.prompt && !req.prompt->empty();
  // Done before the client is opened, so that the text is ready to paste when its window appears.
  // It also precedes the check of the id, so a request refused below may already have changed the
  // clipboard.
  if (has_prompt && (req.copy_to_clipboard || req.copy_only)) answer.clipboard_copied = copy_to_clipboard(*req.prompt);
  if (req.copy_only) {
    // Here the id is echoed as it was sent, neither normalised nor looked up, because no client is
    // opened.
    answer.client = req.client.value_or("");
    answer.method = "clipboard";
    // Without a prompt nothing was copied, so a copy_only request then gets the second message.
    answer.message = answer.clipboard_copied ? "已写入系统剪贴板" : "系统剪贴板写入未成功";
    return answer;
  }
  // The default applies only to an absent client; an empty string stays empty and goes to the
  // lookup. " Claude " becomes "claude", the form that launch_url compares with.
  answer.client = core::ascii_lower(core::trim_unicode(req.client.value_or("workbuddy")));
  const auto info = client_info(answer.client);
  if (!info) return core::fail(fmt::format("不支持的客户端：{}", answer.client), core::ErrorKind::kInvalid);
  answer.client_name = info->name;
  DesktopOpen opened = open_desktop_client(launcher, answer.client, answer.client_name, wait);
  answer.launched = opened.launched;
  answer.method = std::move(opened.method);
  answer.message = std::move(opened.message);
  return answer;
}

}  // namespace vexa::server::clients
