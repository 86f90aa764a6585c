#pragma once

#include <string>
#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/launch/folder_launcher.hpp"
#include "vexa-server/src/net/http_message.hpp"

// POST /api/system/open-data-dir: opens the data folder in the file manager
// of the server's desktop, for a user sitting at that machine.
namespace vexa::server::api {

// The success answer, keys in this order.
struct OpenedDataDir {
  bool ok = true;
  std::string path;
};

const core::json::RecordOf<OpenedDataDir>& json_record(std::type_identity<OpenedDataDir>);

// The answer for a request with `headers`: 403 kOpenDataDir
// unless check_local_manageable accepts it (nothing started);
// else creates the data folder with its parents (500 "无法访问数据目录：{}"),
// starts `launcher` on it (500 "打开数据目录失败：{}") and answers 200 with
// the folder's display path. Blocks; no lock.
net::Response open_data_dir_reply(const net::AppState& state, const net::Headers& headers,
                                  launch::FolderLauncher& launcher);

// The handler of the route: the reply over `state.folders`, made on the
// blocking pool.
asio::awaitable<net::Response> open_data_dir(net::AppState state, net::Request req);

}  // namespace vexa::server::api
