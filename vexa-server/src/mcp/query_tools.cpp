#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/channel_health.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/collections.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

// The screen list entries of one snapshot, computed once and kept with it.
struct ScreenListEntries {
  core::Result<j::Array> entries;
};

ScreenListEntries screen_list_of(const project::ProjectSnapshot& snap) {
  if (!snap.screens)
    return {core::fail(fmt::format("读取画面列表失败：{}", snap.screens.error().full()), core::ErrorKind::kInternal)};
  return {screen_list_entries(*snap.screens)};
}

struct DriverReferenceArgs {
  std::string protocol;
};

const j::RecordOf<DriverReferenceArgs>& json_record(std::type_identity<DriverReferenceArgs>) {
  static const auto r = j::Record::of<DriverReferenceArgs>(
      "DriverReferenceArgs", {
                                 j::field<&DriverReferenceArgs::protocol, TextArg>("protocol"),
                             });
  return r;
}

j::Value collect_mode_policy() {
  j::Array rules{
      "auto（推荐）：凡被报警、历史、OEE 引用（含计算点间接依赖）的点自动锁定为 proactive 常采；仅被画面引用的点默认 "
      "reactive（打开画面才采、关页 WS 毫秒级退订）；未引用点暂不轮询。",
      "proactive：强制 7×24 按 poll_interval_ms 分桶常采。",
      "reactive：仅在活跃订阅时采（若被报警/历史/OEE 引用仍会自动提升为常采防漏报）。",
      "on_demand：永不周期轮询，仅响应 vexa_read_ondemand 或点表单次直读。",
  };
  j::Object o;
  o.insert_or_assign("default", "auto");
  o.insert_or_assign("rules", std::move(rules));
  return o;
}

constexpr std::string_view kSystemTagsInfo =
    "引擎自动提供 System_Date / System_Time / System_DateTime / System_Shift / System_ShiftDate 及每条通道的 "
    "System_Ch_<id>_Online / LatencyMs / Errors 只读系统变量，可直接用于计算点、画面与报警。";

j::Value channels_answer(collect::Runtime& rt) {
  const model::CollectConfig config = collect::runtime::collect_config(rt);
  j::Array channels;
  // The gateway addresses' passwords and secret parameters stay masked, as
  // in the channel page.
  for (model::ChannelConfig& c : model::effective_channels(config)) {
    channels.push_back(j::to_value(project::masked_channel_view(std::move(c), collect::plugins_of(rt))));
  }
  j::Array active;
  for (const std::string& id : collect::runtime::watched_screen_ids(rt)) active.emplace_back(id);
  j::Object o;
  o.insert_or_assign("active_screens", std::move(active));
  o.insert_or_assign("channels", std::move(channels));
  o.insert_or_assign("default_channel_id", model::default_channel_id(config));
  o.insert_or_assign("healths", collect::channel_healths_to_value(collect::runtime::channel_healths(rt)));
  o.insert_or_assign("read_only_device", true);
  return o;
}

}  // namespace

asio::awaitable<core::Result<j::Value>> list_screens_tool(net::AppState state, j::Value) {
  const net::ProjectStore& store = *state.project;
  auto list = [&store]() -> core::Result<j::Value> {
    const auto snap = store.snapshot();
    const auto listed = snap->derived<ScreenListEntries>(screen_list_of);
    if (!listed->entries) return core::fail(listed->entries.error());
    j::Object o;
    o.insert_or_assign("count", std::uint64_t{listed->entries->size()});
    o.insert_or_assign("screens", *listed->entries);
    return o;
  };
  co_return co_await state.blocking.run(list);
}

asio::awaitable<core::Result<j::Value>> channels_tool(net::AppState state, j::Value) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  collect::Runtime& rt = *state.runtime;
  auto answer = [&rt]() -> core::Result<j::Value> { return channels_answer(rt); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<core::Result<j::Value>> driver_reference_tool(net::AppState state, j::Value arguments) {
  const auto args = read_arguments<DriverReferenceArgs>(arguments);
  // The catalogue asks the plug-in host, which reads its settings file.
  const collect::Runtime& rt = *state.runtime;
  auto listed = [&rt] {
    j::ValueBuilder catalog;
    collect::write_protocol_catalog(catalog, collect::protocol_catalog(collect::plugins_of(rt)));
    return catalog.take();
  };
  j::Value entries = co_await state.blocking.run(listed);
  j::Array protocols;
  for (j::Value& entry : entries.as_array()) {
    const j::Value* protocol = entry.find("protocol");
    const bool wanted = args.protocol.empty() ||
                        (protocol && protocol->kind() == j::Kind::kString && protocol->as_string() == args.protocol);
    if (wanted) protocols.push_back(std::move(entry));
  }
  j::Array intervals;
  for (const std::uint64_t ms : model::kAllowedPollIntervalsMs) intervals.emplace_back(ms);
  j::Object o;
  o.insert_or_assign("allowed_poll_intervals_ms", std::move(intervals));
  o.insert_or_assign("collect_mode_policy", collect_mode_policy());
  o.insert_or_assign("protocols", std::move(protocols));
  o.insert_or_assign("read_only_device", true);
  o.insert_or_assign("system_tags_info", kSystemTagsInfo);
  co_return j::Value(std::move(o));
}

}  // namespace vexa::server::mcp
