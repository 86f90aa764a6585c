#include "vexa-server/src/api/open_data_dir.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/clients_api.hpp"
#include "vexa-server/src/api/local_only.hpp"

namespace vexa::server::api {

const core::json::RecordOf<OpenedDataDir>& json_record(std::type_identity<OpenedDataDir>) {
  static const auto r =
      core::json::Record::of<OpenedDataDir>("OpenedDataDir", {
                                                                 core::json::required<&OpenedDataDir::ok>("ok"),
                                                                 core::json::required<&OpenedDataDir::path>("path"),
                                                             });
  return r;
}

net::Response open_data_dir_reply(const net::AppState& state, const net::Headers& headers,
                                  launch::FolderLauncher& launcher) {
  // The check's own message speaks of AI client settings; this action has
  // its own refusal for both of its reasons.
  if (!api::check_local_manageable(state.mode, headers)) {
    return error_reply(api::refusal(kOpenDataDir));
  }
  std::error_code ec;
  std::filesystem::create_directories(state.data_dir, ec);
  if (ec)
    return error_reply(core::Error(fmt::format("无法访问数据目录：{}", core::Error::from_system(ec).message()),
                                   core::ErrorKind::kInternal));
  if (auto opened = launcher.open(state.data_dir); !opened) {
    return error_reply(
        core::Error(fmt::format("打开数据目录失败：{}", opened.error().message()), core::ErrorKind::kInternal));
  }
  return json_reply(net::kHttpOk, OpenedDataDir{true, core::display_path(state.data_dir)});
}

asio::awaitable<net::Response> open_data_dir(net::AppState state, net::Request req) {
  auto reply = [&state, &req] { return open_data_dir_reply(state, req.headers, *state.folders); };
  co_return co_await state.blocking.run(reply);
}

}  // namespace vexa::server::api
