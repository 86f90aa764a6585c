#include "vexa-collect/src/config_update.hpp"

#include <map>
#include <system_error>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/channel_ops.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::collect::runtime {

namespace {

core::Result<void> save_collect_file(const Runtime& rt, const model::CollectConfig& config) {
  return project::write_collect_file(rt.collect_path, config);
}

}  // namespace

std::string channel_signature(const model::ChannelConfig& channel) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("enabled");
  w.boolean(channel.enabled);
  w.key("kind");
  w.string(model::kChannelKindWords[static_cast<std::size_t>(channel.kind)]);
  w.key("params");
  w.value(channel.params.sorted_copy());
  w.key("plugin_id");
  if (channel.plugin_id) {
    w.string(*channel.plugin_id);
  } else {
    w.null();
  }
  w.key("protocol");
  w.string(channel.protocol);
  w.key("timeout_ms");
  w.integer(channel.timeout_ms);
  w.end_object();
  return out;
}

std::set<std::string> changed_channels(const std::vector<model::ChannelConfig>& before,
                                       const std::vector<model::ChannelConfig>& after) {
  std::map<std::string, std::string> old_signatures;
  for (const auto& channel : before) old_signatures.insert_or_assign(channel.id, channel_signature(channel));
  std::set<std::string> new_ids;
  std::set<std::string> changed;
  for (const auto& channel : after) {
    new_ids.insert(channel.id);
    const auto it = old_signatures.find(channel.id);
    if (it == old_signatures.end() || it->second != channel_signature(channel)) changed.insert(channel.id);
  }
  for (const auto& [id, signature] : old_signatures) {
    if (!new_ids.contains(id)) changed.insert(id);
  }
  return changed;
}

asio::awaitable<core::Result<model::CollectConfig>> update_collect_config(std::shared_ptr<Runtime> rt,
                                                                         model::CollectConfig config) {
  auto normalised = model::normalize_collect_config(std::move(config));
  if (!normalised) co_return core::fail(core::Error(normalised.error().fmt(), core::ErrorKind::kInvalid));
  const model::CollectConfig next = std::move(*normalised);
  auto saved = save_collect_file(*rt, next);
  if (!saved) co_return core::fail(saved.error());
  const std::shared_ptr<const project::ProjectSource> source = rt->project;
  auto take = [source] {
    auto project = source->snapshot();
    project->tags();
    return project;
  };
  const auto project = co_await run_blocking(*rt, take);
  put_collect_config(*rt, next, *project);
  co_await collect_now(rt);
  wake_collect_loop(*rt);
  co_return next;
}

}  // namespace vexa::collect::runtime
