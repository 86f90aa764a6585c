#include "vexa-project/src/change.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexa-project/src/change_steps.hpp"

namespace vexa::project {
namespace {

using steps::write_step;

template <typename T>
using Applying = asio::awaitable<OpResult<T>>;

}  // namespace

Applying<TagWrite> apply(ProjectWriter writer, change::CreateTag c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::create_tag(snap, sink, std::move(c.tag), inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<TagWrite> apply(ProjectWriter writer, change::ReplaceTag c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::replace_tag(snap, sink, c.old_name, std::move(c.tag), inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<tags::batch::TagImpact> apply(ProjectWriter writer, change::DeleteTag c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::delete_tag(snap, sink, c.name); };
  co_return co_await write_step(writer, step);
}

Applying<tags::batch::RenameOutcome> apply(ProjectWriter writer, change::RenameTag c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::rename_tag(snap, sink, c, inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<BatchRenamed> apply(ProjectWriter writer, change::BatchRename c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::batch_rename(snap, sink, c.request, inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<BatchCreated> apply(ProjectWriter writer, change::BatchCreate c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::batch_create(snap, sink, c.request, inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<ImportCounts> apply(ProjectWriter writer, change::ImportTable c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::import_tags(snap, sink, c.bytes, c.xlsx, c.mode, inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<change::TagsMerged> apply(ProjectWriter writer, change::UpsertTags c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::upsert_tags(snap, sink, c.tags, inputs.tag_checks());
  };
  co_return co_await write_step(writer, step);
}

Applying<TagSyncOutcome> apply(ProjectWriter writer, change::SyncScreenTags, ChangeInputs) {
  co_return co_await sync_screen_tags(std::move(writer));
}

Applying<model::AlarmRule> apply(ProjectWriter writer, change::CreateAlarmRule c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::create_alarm_rule(snap, sink, std::move(c.rule));
  };
  co_return co_await write_step(writer, step);
}

Applying<model::AlarmRule> apply(ProjectWriter writer, change::UpdateAlarmRule c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::update_alarm_rule(snap, sink, c.id, std::move(c.rule));
  };
  co_return co_await write_step(writer, step);
}

Applying<change::RuleUpserted> apply(ProjectWriter writer, change::UpsertAlarmRule c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::upsert_alarm_rule(snap, sink, std::move(c.rule));
  };
  co_return co_await write_step(writer, step);
}

Applying<model::AlarmRule> apply(ProjectWriter writer, change::DeleteAlarmRule c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::delete_alarm_rule(snap, sink, c.id); };
  co_return co_await write_step(writer, step);
}

Applying<AlarmSeedOutcome> apply(ProjectWriter writer, change::SeedAlarmRules, ChangeInputs) {
  auto step = [](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::seed_alarm_rules(snap, sink); };
  co_return co_await write_step(writer, step);
}

Applying<std::string> apply(ProjectWriter writer, change::BindDeviceStatus c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::bind_device_status(snap, sink, c.screen_id, c.unit_id, c.status_tag, c.status_map);
  };
  co_return co_await write_step(writer, step);
}

Applying<model::HistoryGroup> apply(ProjectWriter writer, change::CreateHistoryGroup c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::create_history_group(snap, sink, std::move(c.group));
  };
  co_return co_await write_step(writer, step);
}

Applying<model::HistoryGroup> apply(ProjectWriter writer, change::UpdateHistoryGroup c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::update_history_group(snap, sink, c.id, std::move(c.group));
  };
  co_return co_await write_step(writer, step);
}

Applying<model::HistoryGroup> apply(ProjectWriter writer, change::DeleteHistoryGroup c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::delete_history_group(snap, sink, c.id);
  };
  co_return co_await write_step(writer, step);
}

Applying<model::OeeProjectConfig> apply(ProjectWriter writer, change::ReplaceOeeConfig c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::replace_oee_config(snap, sink, std::move(c.config));
  };
  co_return co_await write_step(writer, step);
}

Applying<OeeSeedResult> apply(ProjectWriter writer, change::SeedOeeEquipments, ChangeInputs) {
  auto step = [](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::seed_oee_equipments(snap, sink); };
  co_return co_await write_step(writer, step);
}

Applying<ChannelSaved> apply(ProjectWriter writer, change::UpsertChannel c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::upsert_channel(snap, sink, std::move(c.channel), inputs.collect, inputs.driver_protocols());
  };
  co_return co_await write_step(writer, step);
}

Applying<model::CollectConfig> apply(ProjectWriter writer, change::DeleteChannel c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::delete_channel(snap, sink, c.id, c.force, inputs.collect);
  };
  co_return co_await write_step(writer, step);
}

Applying<model::CollectConfig> apply(ProjectWriter writer, change::SaveCollectConfig c, ChangeInputs inputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::save_collect_config(snap, sink, std::move(c.config), inputs.collect);
  };
  co_return co_await write_step(writer, step);
}

Applying<ScreenWritten> apply(ProjectWriter writer, change::SaveScreen c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::save_screen(snap, sink, std::move(c));
  };
  co_return co_await write_step(writer, step);
}

Applying<ScreenWritten> apply(ProjectWriter writer, change::PatchScreen c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::patch_screen(snap, sink, c); };
  co_return co_await write_step(writer, step);
}

Applying<DeleteScreenResult> apply(ProjectWriter writer, change::DeleteScreen c, ChangeInputs inputs) {
  const ProjectStore& store = *writer.store;
  auto step = [&]() -> OpResult<DeleteScreenResult> {
    auto deleted = delete_screen_files(store, store.root, c.id, c.cleanup_related, inputs.delete_steps);
    if (!deleted) {
      OpError e(std::move(deleted.error().error));
      e.written = deleted.error().screen_removed;
      return refuse(std::move(e));
    }
    return std::move(*deleted);
  };
  co_return co_await under_write_lock(writer, step);
}

Applying<ScreenWritten> apply(ProjectWriter writer, change::ApplyBinding c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::apply_binding(snap, sink, c); };
  co_return co_await write_step(writer, step);
}

Applying<FileSetChanges> apply(ProjectWriter writer, change::ReplaceFileSet c, ChangeInputs) {
  auto step = [&](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::replace_file_set(snap, sink, c); };
  co_return co_await write_step(writer, step);
}

namespace {

// The index of the kind K among the kinds of Change.
template <typename K, typename... Kinds>
constexpr std::size_t index_in(std::type_identity<std::variant<Kinds...>>) {
  constexpr bool same[] = {std::is_same_v<K, Kinds>...};
  for (std::size_t i = 0; i < sizeof...(Kinds); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Kinds);
}

template <typename K>
asio::awaitable<OpResult<Applied>> apply_kind(ProjectWriter writer, K change, ChangeInputs inputs) {
  constexpr std::size_t index = index_in<K>(std::type_identity<Change>{});
  static_assert(std::is_same_v<std::variant_alternative_t<index, Applied>, typename K::Outcome>,
                "Applied lists the outcomes of the kinds of Change in their order");
  auto done = co_await apply(std::move(writer), std::move(change), std::move(inputs));
  if (!done) co_return refuse(std::move(done.error()));
  co_return Applied(std::in_place_index<index>, std::move(*done));
}

}  // namespace

asio::awaitable<OpResult<Applied>> apply(ProjectWriter writer, Change change, ChangeInputs inputs) {
  static_assert(std::variant_size_v<Applied> == std::variant_size_v<Change>);
  auto applying = std::visit([&](auto& c) { return apply_kind(writer, std::move(c), std::move(inputs)); }, change);
  co_return co_await std::move(applying);
}

}  // namespace vexa::project
