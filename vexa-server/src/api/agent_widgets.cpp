#include "vexa-server/src/api/agent_widgets.hpp"

#include <optional>
#include <string>

#include "vexa-agent/src/widget_files.hpp"
#include "vexa-server/src/api/api_error.hpp"

namespace vexa::server::api {

namespace {

constexpr std::string_view kNoSuchWidget = "找不到该画图记录（系统最多保留最近 50 张对话画图）";

// A page opened on its own would run the model's scripts with the UI's
// origin and could post forms to local-only endpoints: the sandbox gives it
// an opaque origin and forbids form submission.
constexpr std::string_view kSandbox = "sandbox allow-scripts; form-action 'none'";

}  // namespace

asio::awaitable<net::Response> widget_page(net::AppState state, net::Request req) {
  const std::filesystem::path dir = state.data_dir / "widgets";
  const std::string id(req.param("id").value_or(""));
  auto render = [&dir, &id] { return agent::widget::render_page(dir, id); };
  std::optional<std::string> page = co_await state.blocking.run(render);
  if (!page) co_return api::error_reply(core::Error(std::string(kNoSuchWidget), core::ErrorKind::kNotFound));
  net::Response res;
  res.headers.set("content-type", "text/html; charset=utf-8");
  res.headers.set("cache-control", "no-store, no-cache, must-revalidate");
  res.headers.set("content-security-policy", std::string(kSandbox));
  res.headers.set("x-content-type-options", "nosniff");
  res.body = *std::move(page);
  co_return res;
}

}  // namespace vexa::server::api
