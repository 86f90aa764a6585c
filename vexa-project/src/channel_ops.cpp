/*
 * Changes the collect configuration by reading, checking, modifying and saving it. The coroutines
 * at the end wrap a function of namespace steps and give it to write_step(), which runs it under
 * the project write lock on a snapshot taken there. A step chooses its starting configuration with
 * base_config(), applies the change through the helpers shared with other callers, and ends in
 * store_config(). The sink is reached only after the checks have passed, so a refused change
 * writes nothing.
 */
#include "vexa-project/src/channel_ops.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using core::ErrorKind;

model::CollectConfig base_config(const ProjectSnapshot& snap, model::CollectConfig in_force) {
  const auto& file = snap.collect();
  // A usable file wins over the running configuration and is copied, because the snapshot is
  // const.
  return file ? *file : std::move(in_force);
}

// Normalises and saves `config`.
core::Result<model::CollectConfig> store_config(ChangeSink& sink, model::CollectConfig config) {
  // Normalising first means a configuration it refuses never reaches the sink. The callers replace
  // the kind of either error with their own.
  auto normalised = model::normalize_collect_config(std::move(config));
  if (!normalised) return core::fail(normalised.error().to_error());
  if (auto saved = sink.collect(*normalised); !saved) {
    core::log::warn(kLogTarget, "数据源配置更新失败：{}", saved.error().full());
    return core::fail(std::move(saved.error()));
  }
  return std::move(*normalised);
}

}  // namespace

namespace steps {

OpResult<ChannelSaved> upsert_channel(const ProjectSnapshot& snap, ChangeSink& sink, model::ChannelConfig channel,
                                      model::CollectConfig in_force, const DriverProtocols& drivers) {
  model::CollectConfig config = base_config(snap, std::move(in_force));
  // Must come before place_channel(), which overwrites the entry of the same id in config, and
  // before the check, so that the channel checked and saved carries the kept password.
  model::keep_stored_passwords(channel, config);
  auto normalized = checked_channel(channel, drivers);
  if (!normalized) return refuse(std::move(normalized.error()));
  // Places a copy, since the normalised channel is also part of the result.
  const bool updated = place_channel(config, *normalized);
  auto saved = store_config(sink, std::move(config));
  if (!saved) return refuse(std::move(saved.error().with_kind(ErrorKind::kInvalid)));
  return ChannelSaved{std::move(*normalized), std::move(*saved), updated};
}

OpResult<model::CollectConfig> delete_channel(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& id,
                                              bool force, model::CollectConfig in_force) {
  model::CollectConfig config = base_config(snap, std::move(in_force));
  const auto& tags = snap.tags();
  // Without a readable tag table the span is empty, so no bound tag holds up the removal.
  ChannelRemoval removal =
      channel_removal(config, tags ? std::span<const model::TagDef>(*tags) : std::span<const model::TagDef>(), id);
  if (!removal.found) return refuse(core::Error(fmt::format("找不到通道「{}」", id), ErrorKind::kNotFound));
  // The id is known by now, so this refuses only on the count: with one channel in the effective
  // list, force does not help.
  if (!removal.removable()) {
    return refuse(core::Error("至少需保留 1 条通信通道，无法删除最后一条通道", ErrorKind::kConflict));
  }
  // With three tags bound and no force, the refusal carries their three names. With force the
  // channel goes, and the tags keep their channel id, as only the configuration is saved.
  if (!removal.bound_tags.empty() && !force) {
    OpError refused(core::Error(fmt::format("通道「{}」下仍有 {} 个显式绑定变量，请先改绑或传 force=true 退回默认通道",
                                            id, removal.bound_tags.size()),
                                ErrorKind::kConflict));
    refused.bound_tags = std::move(removal.bound_tags);
    return refuse(std::move(refused));
  }
  remove_channel(config, id);
  auto saved = store_config(sink, std::move(config));
  // The request itself has passed its checks here, so a failure to normalise or save is reported
  // as internal, unlike in the other two steps.
  if (!saved) return refuse(std::move(saved.error().with_kind(ErrorKind::kInternal)));
  return std::move(*saved);
}

OpResult<model::CollectConfig> save_collect_config(const ProjectSnapshot& snap, ChangeSink& sink,
                                                   model::CollectConfig config, model::CollectConfig in_force) {
  // The base serves only as the source of stored passwords; everything else comes from the
  // caller's config.
  model::keep_stored_passwords(config, base_config(snap, std::move(in_force)));
  auto saved = store_config(sink, std::move(config));
  if (!saved) return refuse(std::move(saved.error().with_kind(ErrorKind::kInvalid)));
  return std::move(*saved);
}

}  // namespace steps

OpResult<model::ChannelConfig> checked_channel(const model::ChannelConfig& channel, const DriverProtocols& drivers) {
  // Driver problems are refused together, before normalisation, which reports a single error.
  std::vector<std::string> problems = resolve_driver(channel, drivers);
  if (!problems.empty()) return refuse(OpError::rejected(std::move(problems)));
  auto normalized = model::normalize_channel(channel);
  if (!normalized) return refuse(std::move(normalized.error()));
  return std::move(*normalized);
}

bool place_channel(model::CollectConfig& config, model::ChannelConfig channel) {
  std::vector<model::ChannelConfig> list = model::effective_channels(config);
  // For a list a, b, c, a new b takes the second place and the result is true; a new d goes to the
  // end and the result is false.
  const auto same =
      std::find_if(list.begin(), list.end(), [&](const model::ChannelConfig& c) { return c.id == channel.id; });
  // Taken before the list changes, because push_back() may invalidate the iterator.
  const bool replaced = same != list.end();
  if (replaced) {
    *same = std::move(channel);
  } else {
    list.push_back(std::move(channel));
  }
  config.channels = std::move(list);
  return replaced;
}

std::vector<std::string> tags_bound_to(std::span<const model::TagDef> tags, std::string_view id) {
  std::vector<std::string> names;
  for (const model::TagDef& tag : tags) {
    // Only the tag's side is trimmed: a tag with " ch1 " matches the id "ch1", but an id of " ch1
    // " matches no tag.
    if (core::trim_unicode(tag.channel_id) == id) names.push_back(tag.name);
  }
  return names;
}

ChannelRemoval channel_removal(const model::CollectConfig& config, std::span<const model::TagDef> tags,
                               std::string_view id) {
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  ChannelRemoval out;
  out.found = std::any_of(channels.begin(), channels.end(), [&](const model::ChannelConfig& c) { return c.id == id; });
  out.channel_count = channels.size();
  out.bound_tags = tags_bound_to(tags, id);
  return out;
}

void remove_channel(model::CollectConfig& config, std::string_view id) {
  std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  // An id that is not in the list removes nothing, yet the effective list is still written back to
  // config.
  std::erase_if(channels, [&](const model::ChannelConfig& c) { return c.id == id; });
  config.channels = std::move(channels);
}

asio::awaitable<OpResult<model::CollectConfig>> save_collect_config(ProjectWriter writer, model::CollectConfig config,
                                                                    model::CollectConfig in_force) {
  // Capturing by reference is sound because the parameters live in this coroutine's frame until
  // the awaited step ends. The step moves from them, so it can run only once.
  auto step = [&config, &in_force](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::save_collect_config(snap, sink, std::move(config), std::move(in_force));
  };
  co_return co_await steps::write_step(writer, step);
}

asio::awaitable<OpResult<ChannelSaved>> upsert_channel(ProjectWriter writer, model::ChannelConfig channel,
                                                       model::CollectConfig in_force, const DriverProtocols& drivers) {
  // Unlike the other captures, drivers refers to the caller's object, which must outlive the
  // awaited call.
  auto step = [&channel, &in_force, &drivers](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::upsert_channel(snap, sink, std::move(channel), std::move(in_force), drivers);
  };
  co_return co_await steps::write_step(writer, step);
}

asio::awaitable<OpResult<model::CollectConfig>> delete_channel(ProjectWriter writer, std::string id, bool force,
                                                               model::CollectConfig in_force) {
  // Only in_force is moved from; id is read in place and also words the refusals.
  auto step = [&id, force, &in_force](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::delete_channel(snap, sink, id, force, std::move(in_force));
  };
  co_return co_await steps::write_step(writer, step);
}

}  // namespace vexa::project
