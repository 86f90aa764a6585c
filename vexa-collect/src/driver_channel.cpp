#include "vexa-collect/src/driver_channel.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using model::CollectError;
using model::Quality;

constexpr std::string_view kOfflineDefault = "现场设备断开连接";

// The text of `key` when present: its string, else the default.
std::optional<std::string> offline_text(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::kString) return v->as_string();
  return std::string(kOfflineDefault);
}

std::optional<model::PointValue> sample_value(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::kBool: return model::PointValue(v->as_bool());
    case json::Kind::kUnsigned:
    case json::Kind::kSigned:
    case json::Kind::kFloat: {
      const double d = v->as_double();
      if (!std::isfinite(d)) return std::nullopt;
      return model::PointValue(d);
    }
    case json::Kind::kString: return model::PointValue(v->as_string());
    default: return std::nullopt;
  }
}

LiveSample driver_sample(const std::string& name, const json::Value* member, const std::string& now) {
  LiveSample s{name, std::nullopt, Quality::kNotExist, {}, {}};
  const json::Value* u =
      member != nullptr && member->kind() == json::Kind::kObject ? member->find("updated_at") : nullptr;
  const bool stamped = u != nullptr && u->kind() == json::Kind::kString && !u->as_string().empty();
  s.updated_at = stamped ? u->as_string() : now;
  if (member == nullptr) return s;
  if (member->kind() != json::Kind::kObject) {
    s.quality = Quality::kBad;
    return s;
  }
  s.quality = driver_quality(member->find("quality"));
  if (s.quality == Quality::kGood) {
    s.value = sample_value(member->find("value"));
    if (!s.value) s.quality = Quality::kNotFormat;
  } else if (const json::Value* e = member->find("error"); e != nullptr && e->kind() == json::Kind::kString) {
    s.error = e->as_string();
  }
  return s;
}

}  // namespace

std::expected<json::Value, CollectError> parse_driver_result(const json::Value& result) {
  const json::Value* content = result.find("content");
  const json::Value* first = nullptr;
  if (content != nullptr && content->kind() == json::Kind::kArray && !content->as_array().empty()) {
    first = &content->as_array().front();
  }
  const json::Value* text = first != nullptr ? first->find("text") : nullptr;
  if (text != nullptr && text->kind() != json::Kind::kString) text = nullptr;
  const json::Value* is_error = result.find("isError");
  if (is_error != nullptr && is_error->kind() == json::Kind::kBool && is_error->as_bool()) {
    return std::unexpected(CollectError::comm(text != nullptr ? text->as_string() : std::string("驱动插件返回错误")));
  }
  if (text == nullptr) return std::unexpected(CollectError::protocol("驱动插件返回缺少文本内容"));
  auto parsed = json::parse_value(text->as_string());
  if (!parsed) {
    return std::unexpected(CollectError::protocol("解析驱动插件返回 JSON 失败：" + parsed.error().text()));
  }
  return std::move(*parsed);
}

Quality driver_quality(const json::Value* quality) {
  if (quality == nullptr || quality->kind() != json::Kind::kString) return Quality::kBad;
  // Most samples say it in the plain form.
  if (quality->as_string() == "good") return Quality::kGood;
  const std::string w = core::ascii_lower(core::trim_unicode(quality->as_string()));
  if (w == "0" || w == "ok" || w == "good") return Quality::kGood;
  if (w == "uncertain") return Quality::kUncertain;
  if (w == "notinited" || w == "not_inited") return Quality::kNotInited;
  if (w == "notexist" || w == "not_exist") return Quality::kNotExist;
  if (w == "notformat" || w == "not_format") return Quality::kNotFormat;
  if (w == "offline" || w == "timeout" || w == "disconnect" || w == "devicedisconnect" || w == "device_disconnect") {
    return Quality::kDeviceDisconnect;
  }
  return Quality::kBad;
}

std::expected<LiveSampleMap, CollectError> read_driver_answer(const json::Value& answer,
                                                              std::span<const std::string> names) {
  if (const json::Value* online = answer.find("online");
      online != nullptr && online->kind() == json::Kind::kBool && !online->as_bool()) {
    std::optional<std::string> why = offline_text(answer, "error");
    if (!why) why = offline_text(answer, "detail");
    return std::unexpected(CollectError::comm(why.value_or(std::string(kOfflineDefault))));
  }
  const json::Value* samples = answer.find("samples");
  if (samples == nullptr || samples->kind() != json::Kind::kObject) {
    return std::unexpected(CollectError::protocol("驱动插件返回缺少 samples 字典"));
  }
  const std::string now = core::format_local(std::chrono::system_clock::now(), "%H:%M:%S");
  LiveSampleMap out;
  // Names mostly come in the ascending order of a sorted samples object, so
  // the member after the one found last is tried before a search.
  const json::Object& members = samples->as_object();
  const bool sorted = members.is_sorted_unique();
  auto next = members.begin();
  const auto member_of = [&](const std::string& name) -> const json::Value* {
    if (!sorted) return members.find(name);
    if (next != members.end() && next->key == name) return &(next++)->value;
    const auto it = std::lower_bound(members.begin(), members.end(), name,
                                     [](const json::Member& m, const std::string& key) { return m.key < key; });
    if (it == members.end() || it->key != name) return nullptr;
    next = std::next(it);
    return &it->value;
  };
  // A repeated name gets the same sample again, so the first one stays.
  for (const std::string& name : names) out.emplace_hint(out.end(), name, driver_sample(name, member_of(name), now));
  return out;
}

std::chrono::milliseconds driver_read_timeout(std::uint64_t timeout_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 500, 30000));
}

namespace {

template <typename Index>
json::Value read_arguments(const json::Value& params, std::span<const std::string> names, const Index& index) {
  json::Array list;
  list.reserve(names.size());
  for (const std::string& name : names) {
    const auto it = index.find(name);
    const model::TagDef* tag = it == index.end() ? nullptr : it->second;
    // The members in ascending order, as a sorted object keeps them.
    json::Object entry;
    entry.reserve(3);
    entry.push_back("address", json::Value(tag ? core::trim_unicode(tag->address) : std::string_view()));
    const auto type = tag ? tag->data_type : model::TagDataType::kFloat;
    entry.push_back("data_type", json::Value(model::kTagDataTypeWords[static_cast<std::size_t>(type)]));
    entry.push_back("name", json::Value(name));
    list.emplace_back(std::move(entry));
  }
  json::Object args;
  args.insert_or_assign("params", params);
  args.insert_or_assign("tags", json::Value(std::move(list)));
  return json::Value(std::move(args));
}

}  // namespace

json::Value driver_read_arguments(const json::Value& params, std::span<const std::string> names,
                                  std::span<const model::TagDef> tags) {
  std::unordered_map<std::string_view, const model::TagDef*> index;
  for (const model::TagDef& t : tags) index.insert_or_assign(t.name, &t);
  return read_arguments(params, names, index);
}

json::Value driver_read_arguments(const json::Value& params, std::span<const std::string> names,
                                  const TagIndex& index) {
  return read_arguments(params, names, index);
}

asio::awaitable<std::expected<LiveSampleMap, CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, std::span<const model::TagDef> tags,
    PluginHost& host, core::BlockingPool blocking, const TagIndex* index) {
  const std::string plugin_id = channel.plugin_id.value_or(std::string());
  const auto handle = co_await host.find_driver(plugin_id, blocking);
  if (!handle) co_return std::unexpected(CollectError::config(fmt::format("驱动插件「{}」未安装或已停用", plugin_id)));
  json::Value args = index != nullptr ? driver_read_arguments(channel.params, names, *index)
                                      : driver_read_arguments(channel.params, names, tags);
  std::string tool = handle->driver.read;
  std::string id = plugin_id;
  const std::chrono::milliseconds timeout = driver_read_timeout(channel.timeout_ms);
  auto result = co_await host.call_tool(std::move(id), std::move(tool), std::move(args), timeout);
  if (!result) co_return std::unexpected(CollectError::comm(result.error().message()));
  auto answer = parse_driver_result(*result);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_driver_answer(*answer, names);
}

}  // namespace vexa::collect
