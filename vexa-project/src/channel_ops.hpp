#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_write.hpp"

// The changes of the collect configuration (collect.json): a channel
// created or replaced, a channel removed, the whole configuration saved.
// Each takes the project write lock for its read-check-save and releases it
// before it returns; the snapshot holds the saved file by then, and the
// runtime puts it in force afterwards. Each starts from collect.json as the
// snapshot holds it, or from `in_force` (the configuration the runtime runs)
// when that file cannot be used.
namespace vexa::project {

// Keeps the stored passwords where the masked form came back, normalises
// `config` and saves it; the configuration as saved. Every failure is a
// refusal (kInvalid): the normalisation's message or the save's.
asio::awaitable<OpResult<model::CollectConfig>> save_collect_config(ProjectWriter writer, model::CollectConfig config,
                                                                    model::CollectConfig in_force);

// The checks that every channel write shares (the endpoints, the change
// plans' previews and their application); each caller words its own
// refusal. Pure; any thread.

// `channel` (as received) checked against its source and normalised: the
// channel check's problems (kInvalid, every one in `details`), else the
// normalisation message (kInvalid).
OpResult<model::ChannelConfig> checked_channel(const model::ChannelConfig& channel, const DriverProtocols& drivers);

// Makes the effective channel list of `config` its channel list with
// `channel` in the place of the first channel of its id, or appended; true
// when it replaced one.
bool place_channel(model::CollectConfig& config, model::ChannelConfig channel);

// The names of the tags whose channel id, trimmed of Unicode white space,
// equals `id` (taken as given), in table order.
std::vector<std::string> tags_bound_to(std::span<const model::TagDef> tags, std::string_view id);

// What removing channel `id` (compared byte for byte) from the effective
// list of `config` meets.
struct ChannelRemoval {
  bool found = false;
  std::size_t channel_count = 0;  // of the effective list
  std::vector<std::string> bound_tags;
  // Neither unknown nor the only channel.
  bool removable() const { return found && channel_count >= 2; }
};
ChannelRemoval channel_removal(const model::CollectConfig& config, std::span<const model::TagDef> tags,
                               std::string_view id);

// Makes the effective channel list of `config`, without every channel `id`,
// its channel list.
void remove_channel(model::CollectConfig& config, std::string_view id);

struct ChannelSaved {
  model::ChannelConfig channel;  // normalised
  model::CollectConfig config;   // as saved
  bool updated = false;          // it replaced a channel of its id
};

// Creates or replaces (same id, same place) `channel`. Refuses the channel
// check's problems against its source (`details`), its normalisation
// message and the configuration's, each kInvalid; a failed save is kInvalid
// as well (the channel page shows it as a refusal).
asio::awaitable<OpResult<ChannelSaved>> upsert_channel(ProjectWriter writer, model::ChannelConfig channel,
                                                       model::CollectConfig in_force, const DriverProtocols& drivers);

// Removes the channel `id` (compared byte for byte) from the effective
// channel list; the configuration as saved. Refuses an unknown id
// (kNotFound), the only channel (kConflict, whatever `force` says) and,
// unless `force`, a channel that tags name after trimming (kConflict with
// `bound_tags`); a failed save is kInternal. An unreadable tag table counts
// as empty; it is never changed.
asio::awaitable<OpResult<model::CollectConfig>> delete_channel(ProjectWriter writer, std::string id, bool force,
                                                               model::CollectConfig in_force);

}  // namespace vexa::project
