#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"

// Bringing an AI desktop client to the front on the server's own desktop,
// the paste-in instruction put on the clipboard first when asked. Changes
// no file. Callers judge the requester first (check_local_manageable).
namespace vexa::server::clients {

// The body of a launch request; every key optional, other keys ignored, the
// two flags only true or false.
struct ClientLaunchReq {
  std::optional<std::string> client;  // none: workbuddy
  std::optional<std::string> prompt;  // used as given; empty counts as none
  bool copy_to_clipboard = false;
  bool copy_only = false;
};

const core::json::RecordOf<ClientLaunchReq>& json_record(std::type_identity<ClientLaunchReq>);

// What a launch did; written with its keys in declared order.
struct ClientLaunchResult {
  bool ok = true;
  std::string client;
  std::string client_name;
  bool launched = false;
  bool clipboard_copied = false;
  std::string method;
  std::string message;
};

const core::json::RecordOf<ClientLaunchResult>& json_record(std::type_identity<ClientLaunchResult>);

// The address that opens client `id` (a normalised id): "workbuddy://home"
// for workbuddy, "claude://" for claude while its desktop program is
// installed (desktop_app_installed), none otherwise. Reads the file system.
std::optional<std::string> launch_url(std::string_view id);

// How opening a client went: `launched`, `method` and `message` of the answer.
struct DesktopOpen {
  bool launched = false;
  std::string method;   // "url:" and the address, or "manual"
  std::string message;  // for the user; names the client `name`
};

// Opens client `id` with display name `name` through `launcher` at its
// launch_url, waiting at most `wait` for the opener: launched when it handed
// the address on (address_handed_on: exit code 0, or still running after
// `wait`). Without an address, and when the opener could not start or ended
// with another code, the manual outcome, whose message only tells the user
// to switch and paste; the opener's failure goes to the log. Blocks the
// calling thread up to `wait`.
DesktopOpen open_desktop_client(launch::FolderLauncher& launcher, std::string_view id, std::string_view name,
                                std::chrono::milliseconds wait = launch::kOpenerWait);

// The launch request `req` after its caller was judged: the prompt copied
// (copy_to_clipboard) when it is not empty and a flag asks for it; with
// copy_only the clipboard answer at once (`client` echoed as sent);
// otherwise the client id trimmed and ASCII lower-cased (none: workbuddy),
// looked up, and opened (open_desktop_client). Fails (kInvalid) with
// "不支持的客户端：{}" (the normalised id) for an id outside the catalogue,
// after the copy. Blocks the calling thread: call it from the blocking pool.
core::Result<ClientLaunchResult> launch_desktop_client(const ClientLaunchReq& req, launch::FolderLauncher& launcher,
                                                       std::chrono::milliseconds wait = launch::kOpenerWait);

}  // namespace vexa::server::clients
