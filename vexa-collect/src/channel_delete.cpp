#include "vexa-collect/src/channel_delete.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vexa-model/src/collect_file.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;

ChannelAnswer answer(int status, json::Object body) {
  return {status, json::to_compact(json::Value(std::move(body)))};
}

ChannelAnswer error_answer(int status, std::string message) {
  json::Object body;
  body.insert_or_assign("error", json::Value(std::move(message)));
  return answer(status, std::move(body));
}

std::vector<std::string> bound_tags(const project::ProjectSource& project, std::string_view id) {
  std::vector<std::string> names;
  const auto snap = project.snapshot();
  const auto& tags = snap->tags();
  if (!tags) return names;
  for (const model::TagDef& tag : *tags) {
    if (core::trim_unicode(tag.channel_id) == id) names.push_back(tag.name);
  }
  return names;
}

ChannelAnswer bound_answer(std::string_view id, const std::vector<std::string>& names) {
  json::Array list;
  for (const std::string& n : names) list.emplace_back(n);
  json::Object body;
  body.insert_or_assign("bound_tags", json::Value(std::move(list)));
  body.insert_or_assign(
      "error", json::Value(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，请先改绑或传 force=true 退回默认通道", id,
                                       names.size())));
  return answer(409, std::move(body));
}

ChannelAnswer deleted_answer(std::string id, const model::CollectConfig& installed,
                             const std::vector<ChannelHealth>& healths) {
  json::Array channels;
  for (const model::ChannelConfig& c : model::effective_channels(installed)) {
    channels.push_back(model::channel_config_to_value(c));
  }
  json::Object body;
  body.insert_or_assign("channels", json::Value(std::move(channels)));
  body.insert_or_assign("deleted", json::Value(std::move(id)));
  body.insert_or_assign("healths", channel_healths_to_value(healths));
  return answer(200, std::move(body));
}

}  // namespace

asio::awaitable<ChannelAnswer> delete_channel(CollectRuntime& runtime, const project::ProjectSource& project,
                                             core::AsyncMutex& write_lock, std::string id, bool force) {
  auto guard = co_await write_lock.lock();
  model::CollectConfig config = runtime.collect_config();
  std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  const auto matches = [&id](const model::ChannelConfig& c) { return c.id == id; };
  if (std::none_of(channels.begin(), channels.end(), matches)) {
    co_return error_answer(404, fmt::format("找不到通道「{}」", id));
  }
  if (channels.size() == 1) co_return error_answer(409, "至少需保留 1 条通信通道，无法删除最后一条通道");
  const std::vector<std::string> bound = bound_tags(project, id);
  if (!bound.empty() && !force) co_return bound_answer(id, bound);
  std::erase_if(channels, matches);
  config.channels = std::move(channels);
  auto installed = co_await runtime.update_collect_config(std::move(config));
  if (!installed) co_return error_answer(500, std::move(installed.error()));
  const std::vector<ChannelHealth> healths = runtime.channel_healths();
  co_return deleted_answer(std::move(id), *installed, healths);
}

}  // namespace vexa::collect
