#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/frame_access.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/reference.hpp"
#include "vexa-design/src/symbols.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/views/screen_detail.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/collections.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

struct ScreenArgs {
  std::string id;
};

const j::RecordOf<ScreenArgs>& json_record(std::type_identity<ScreenArgs>) {
  static const auto r = j::Record::of<ScreenArgs>("ScreenArgs", {
                                                                    j::field<&ScreenArgs::id, TextArg>("id"),
                                                                });
  return r;
}

struct GalleryArgs {
  std::string query;
  std::string kind;
  std::optional<bool> include_misses;
};

const j::RecordOf<GalleryArgs>& json_record(std::type_identity<GalleryArgs>) {
  static const auto r =
      j::Record::of<GalleryArgs>("GalleryArgs", {
                                                    j::field<&GalleryArgs::query, TextArg>("query"),
                                                    j::field<&GalleryArgs::kind, TextArg>("kind"),
                                                    j::field<&GalleryArgs::include_misses, FlagArg>("include_misses"),
                                                });
  return r;
}

// The stored screen and what the designer computes from it alone.
struct LoadedScreen {
  std::shared_ptr<const model::Screen> screen;
  views::ScreenDetail detail;
  design::TopologyReport topology;
};

core::Result<LoadedScreen> load_screen(const net::ProjectStore& store, const std::string& id) {
  const auto found = store.snapshot()->screen(id);
  if (!found)
    return core::fail(core::Error(fmt::format("读取画面失败：{}", found.error().full()), core::ErrorKind::kInternal));
  if (!*found) return core::fail(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  LoadedScreen out;
  out.screen = *found;
  out.topology = design::topology_check(*out.screen);
  out.detail = views::screen_detail(*out.screen);
  return out;
}

j::Value screen_answer(const LoadedScreen& loaded, const collect::ScreenSnapshot& frame) {
  j::Object o;
  o.insert_or_assign("geometry", loaded.detail.layout.geometry.to_value());
  o.insert_or_assign("screen", j::to_value(*loaded.screen));
  o.insert_or_assign("snapshot", j::to_value(frame));
  o.insert_or_assign("symbols", j::to_value(loaded.detail.symbols));
  o.insert_or_assign("topology", j::to_value(loaded.topology));
  return o;
}

}  // namespace

asio::awaitable<core::Result<j::Value>> get_screen_tool(net::AppState state, j::Value arguments) {
  const ScreenArgs args = read_arguments<ScreenArgs>(arguments);
  if (args.id.empty()) co_return core::fail(missing_argument("id"), core::ErrorKind::kInvalid);
  const net::ProjectStore& store = *state.project;
  auto load = [&store, &args] { return load_screen(store, args.id); };
  const core::Result<LoadedScreen> loaded = co_await state.blocking.run(load);
  if (!loaded) co_return core::fail(loaded.error());
  const collect::ScreenSnapshot frame = co_await collect::runtime::screen_snapshot(state.runtime, loaded->screen);
  auto answer = [&loaded, &frame]() -> core::Result<j::Value> { return screen_answer(*loaded, frame); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<core::Result<j::Value>> reference_tool(net::AppState, j::Value) {
  co_return design::reference::design_reference();
}

asio::awaitable<core::Result<j::Value>> gallery_tool(net::AppState state, j::Value arguments) {
  const GalleryArgs args = read_arguments<GalleryArgs>(arguments);
  const auto gallery = design::symbols::catalogue();
  j::Array items = collect_symbol_matches(gallery, args.kind, core::unicode_lower(args.query));
  j::Object o;
  o.insert_or_assign("matched_count", std::uint64_t{items.size()});
  o.insert_or_assign("items", std::move(items));
  o.insert_or_assign("total_builtin", std::uint64_t{gallery.size()});
  if (args.include_misses.value_or(true)) {
    const net::ProjectStore& store = *state.project;
    auto load = [&store] { return j::to_value(store.snapshot()->symbol_misses()); };
    j::Value misses = co_await state.blocking.run(load);
    o.insert_or_assign("missed_count", std::uint64_t{misses.as_array().size()});
    o.insert_or_assign("missed_records", std::move(misses));
  }
  co_return j::Value(std::move(o));
}

}  // namespace vexa::server::mcp
