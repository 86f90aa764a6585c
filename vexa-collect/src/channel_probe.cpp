#include "vexa-collect/src/channel_probe.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using model::CollectError;
using Clock = std::chrono::steady_clock;

std::string text_member(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  return v != nullptr && v->kind() == json::Kind::kString ? v->as_string() : std::string();
}

// `host:port` from the channel's parameters, else the driver's protocol.
std::string driver_endpoint(const json::Value& params, const std::string& protocol) {
  const json::Value* host = params.find("host");
  if (host == nullptr || host->kind() != json::Kind::kString) return protocol;
  const json::Value* port = params.find("port");
  const std::uint64_t p = port != nullptr && port->kind() == json::Kind::kUnsigned ? port->as_unsigned() : 502;
  return fmt::format("{}:{}", host->as_string(), p);
}

void read_probe_answer(const json::Value& answer, ProbeResult& out) {
  const json::Value* online = answer.find("online");
  out.online = online != nullptr && online->kind() == json::Kind::kBool && online->as_bool();
  out.version = text_member(answer, "version");
  out.time = text_member(answer, "time");
  const std::string fallback = out.online ? "连接正常" : "设备未连通";
  const json::Value* detail = answer.find("detail");
  const json::Value* said = detail != nullptr ? detail : answer.find("message");
  out.message = said != nullptr && said->kind() == json::Kind::kString ? said->as_string() : fallback;
}

// The host's lookups of drivers read its settings file: on `pool`.
asio::awaitable<std::optional<DriverHandle>> driver_of(const PluginHost& host, const std::string& plugin_id,
                                                       const core::BlockingPool& pool) {
  auto lookup = [&host, &plugin_id] { return host.driver_plugin(plugin_id); };
  co_return co_await pool.run(lookup);
}

// The browse list into `out.tags` with the continuation of its next page;
// any failure gives an empty list.
asio::awaitable<void> browse(PluginHost& host, core::BlockingPool pool, std::string plugin_id, json::Value args,
                             std::chrono::milliseconds timeout, ProbeResult& out) {
  const auto handle = co_await driver_of(host, plugin_id, pool);
  if (!handle || !handle->driver.browse) co_return;
  std::string tool = *handle->driver.browse;
  auto result = co_await host.call_tool(std::move(plugin_id), std::move(tool), std::move(args), timeout);
  if (!result) co_return;
  auto answer = parse_driver_result(*result);
  if (!answer) co_return;
  const json::Value* tags = answer->find("tags");
  if (tags == nullptr) co_return;
  auto list = json::read_value<std::vector<ExternalTagInfo>>(*tags);
  if (!list) co_return;
  out.tags = std::move(*list);
  if (std::string next = text_member(*answer, "continuation"); !next.empty()) out.continuation = std::move(next);
}

asio::awaitable<void> probe_driver(PluginHost& host, core::BlockingPool pool, const model::ChannelConfig& channel,
                                   std::optional<std::string> continuation, ProbeResult& out) {
  const std::string& plugin_id = *channel.plugin_id;
  const auto timeout = std::chrono::milliseconds(std::max<std::uint64_t>(channel.timeout_ms, 1000));
  json::Object args_object;
  args_object.insert_or_assign("params", channel.params);
  const json::Value args(std::move(args_object));
  std::optional<CollectError> failure;
  std::optional<json::Value> answer;
  const auto handle = co_await driver_of(host, plugin_id, pool);
  if (!handle) {
    failure = CollectError::config(fmt::format("驱动插件「{}」未安装或已停用", plugin_id));
  } else {
    std::string id = plugin_id;
    std::string tool = handle->driver.probe;
    json::Value call_args = args;
    auto result = co_await host.call_tool(std::move(id), std::move(tool), std::move(call_args), timeout);
    if (!result) {
      failure = CollectError::comm(result.error().message());
    } else if (auto parsed = parse_driver_result(*result); !parsed) {
      failure = std::move(parsed.error());
    } else {
      answer = std::move(*parsed);
    }
  }
  if (failure) {
    out.endpoint = channel.protocol;
    out.message = failure->fmt();
    co_return;
  }
  read_probe_answer(*answer, out);
  out.endpoint = driver_endpoint(channel.params, handle->driver.protocol);
  json::Value browse_args = args;
  if (continuation) browse_args.as_object().insert_or_assign("continuation", json::Value(std::move(*continuation)));
  co_await browse(host, pool, plugin_id, std::move(browse_args), timeout, out);
  out.tag_count = out.tags.size();
}

}  // namespace

const json::RecordOf<ProbeReq>& json_record(std::type_identity<ProbeReq>) {
  static const auto r =
      json::Record::of<ProbeReq>("ProbeReq", {json::field<&ProbeReq::zentra_url>("zentra_url")}).positional();
  return r;
}

std::string write_probe_result(const ProbeResult& r) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("channel_id");
  w.string(r.channel_id);
  w.key("online");
  w.boolean(r.online);
  w.key("latency_ms");
  w.integer(r.latency_ms);
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string*>{"endpoint", &r.endpoint},
                                   {"version", &r.version},
                                   {"time", &r.time},
                                   {"message", &r.message}}) {
    w.key(key);
    w.string(*value);
  }
  w.key("tag_count");
  w.integer(r.tag_count);
  write_external_tags(w, r.tags);
  if (r.continuation) {
    w.key("continuation");
    w.string(*r.continuation);
  }
  w.end_object();
  return out;
}

asio::awaitable<core::Result<ProbeResult>> probe_channel(ProbeContext ctx, std::string id,
                                                         std::optional<std::string> continuation) {
  const std::vector<model::ChannelConfig> channels = model::effective_channels(ctx.config);
  const auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.id == id; });
  if (it == channels.end()) co_return core::fail(fmt::format("找不到通道「{}」", id), core::ErrorKind::kNotFound);
  const model::ChannelConfig& channel = *it;
  if (channel.kind == model::ChannelKind::kPluginDriver && !channel.plugin_id) {
    co_return core::fail("通道缺少 plugin_id", core::ErrorKind::kInvalid);
  }
  const Clock::time_point start = Clock::now();
  ProbeResult out;
  out.channel_id = channel.id;
  if (channel.kind == model::ChannelKind::kSim) {
    out.online = true;
    out.endpoint = "内置仿真";
    out.version = ctx.server_version;
    out.time = core::format_local(std::chrono::system_clock::now(), "%H:%M:%S");
    out.message = "内置工业仿真通道运行正常（只读）";
  } else if (channel.kind == model::ChannelKind::kZentra) {
    std::string address = model::gateway_url_param(channel);
    GatewayOverview o = co_await zentra_overview(std::move(address), ctx.pool);
    out.online = o.online;
    out.endpoint = std::move(o.base_url);
    out.version = std::move(o.version);
    out.time = std::move(o.time);
    out.message = std::move(o.message);
    out.tag_count = o.tag_count;
    out.tags = std::move(o.tags);
  } else {
    co_await probe_driver(ctx.host, ctx.pool, channel, std::move(continuation), out);
  }
  out.latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  co_return out;
}

}  // namespace vexa::collect
