#include "vexa-server/src/api/screen_ws.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/screen_watch.hpp"
#include "vexa-server/src/api/screens_api.hpp"
#include "vexa-project/src/project_snapshot.hpp"

namespace vexa::server::api {

namespace {

// Frames newer than `sent_tick`, one at a time, each once the previous one
// is almost out: a slow client gets the newest frame next, never a backlog.
asio::awaitable<void> forward_frames(std::shared_ptr<net::WebSocket> ws, std::shared_ptr<collect::FrameReceiver> frames,
                                     std::uint64_t sent_tick) {
  while (true) {
    const std::shared_ptr<const collect::PublishedFrame> published = co_await frames->next();
    if (!published) co_return;  // the screen was deleted
    // Overlapping passes may publish out of order, and the first frame may
    // have been published again after it was read: only newer ticks go out.
    if (published->frame().tick <= sent_tick) continue;
    sent_tick = published->frame().tick;
    // Every watcher sends the frame's one text.
    std::shared_ptr<const std::string> text(published, &published->text());
    if (!co_await ws->send_shared_paced(std::move(text))) co_return;
  }
}

}  // namespace

asio::awaitable<void> screen_ws_session(std::shared_ptr<net::WebSocket> ws, std::shared_ptr<const model::Screen> screen,
                                        std::shared_ptr<collect::Runtime> rt) {
  const auto executor = co_await asio::this_coro::executor;
  collect::ScreenWatchGuard guard = collect::runtime::watch_screen(rt, screen->id, executor);
  std::uint64_t first_tick = 0;
  std::string text;
  // The latest frame's text is written from the stored frame; a screen
  // without one has its frame built first.
  if (auto latest = rt->live.latest_frame_text(screen->id)) {
    first_tick = latest->first;
    text = std::move(latest->second);
  } else {
    const collect::ScreenSnapshot first = co_await collect::runtime::screen_snapshot(rt, std::move(screen));
    first_tick = first.tick;
    text = first.write_json_text();
  }
  if (!co_await ws->send_text_paced(std::move(text))) co_return;
  // The session drops what the client sends and cancels this when the
  // connection ends.
  co_await forward_frames(ws, guard.receiver(), first_tick);
}

asio::awaitable<void> screen_ws_session(std::shared_ptr<net::WebSocket> ws, model::Screen screen,
                                        std::shared_ptr<collect::Runtime> rt) {
  co_await screen_ws_session(std::move(ws), std::make_shared<const model::Screen>(std::move(screen)), std::move(rt));
}

asio::awaitable<net::Response> screen_ws_upgrade(net::AppState state, net::Request req) {
  if (auto refusal = net::websocket_upgrade_refusal(req)) co_return std::move(*refusal);
  const std::string id(req.param("id").value_or(""));
  const net::ProjectStore& store = *state.project;
  auto find = [&store, &id] { return store.snapshot()->screen(id); };
  auto found = co_await state.blocking.run(find);
  if (!found) {
    const core::Result<std::optional<model::Screen>> failed = core::fail(std::move(found.error()));
    co_return *screen_load_refusal(id, failed);
  }
  if (!*found) co_return *screen_load_refusal(id, std::optional<model::Screen>{});
  net::WebSocketHandler session = [screen = std::move(*found), rt = state.runtime](std::shared_ptr<net::WebSocket> ws) {
    return screen_ws_session(std::move(ws), screen, rt);
  };
  net::WebSocketOptions options;
  options.ignore_messages = true;
  co_return net::upgrade_websocket(req, std::move(session), options);
}

}  // namespace vexa::server::api
