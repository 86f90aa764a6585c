#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::api {

// GET /api/agent/widgets/{id}: the stored drawing `id` of the data
// directory's `widgets` folder, rebuilt in the current page document, as
// "text/html; charset=utf-8", never cached, sandboxed by its headers (the
// chat frames the text itself and is unaffected). A refused, unknown or
// unreadable id answers 404 {"error": "找不到该画图记录（系统最多保留最近 50 张对话画图）"}.
// Reads the file on the blocking pool; no lock.
asio::awaitable<net::Response> widget_page(net::AppState state, net::Request req);

}  // namespace vexa::server::api
