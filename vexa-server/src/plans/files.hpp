#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vexa-core/src/json_error.hpp"
#include "vexa-core/src/json_tagged.hpp"
#include "vexa-server/src/plans/store.hpp"

// The plan files `<data>/pending-plans/<id>.json`: one compact JSON object
// {"id", "action_label", "created_at_ms", "action"} per pending plan of the
// ten project-changing kinds, the action tagged by `kind`. Strings are UTF-8
// without escapes beyond the JSON ones. Reading is strict: every member
// present exactly once (no defaults), one JSON value, integers without
// fraction; unknown keys are skipped. Pure; any thread.
namespace vexa::server::plans {

// The stored form of an action: the project changes of PlanAction, the
// same types.
using PersistedAction = ProjectAction;

struct PersistedPlan {
  std::string id;
  std::string action_label;
  std::int64_t created_at_ms = 0;
  PersistedAction action;
};

// The stored form of `action`; none for plug-in and push plans.
std::optional<PersistedAction> to_persisted(const PlanAction& action);
PlanAction from_persisted(PersistedAction&& action);

// The `kind` word of a stored action.
std::string_view kind_word(const PersistedAction& action);

// The file's bytes: compact, no final line feed.
std::string serialize_persisted_plan(const PersistedPlan& plan);

// A whole file's text (UTF-8): one plan, only blanks around it. The error
// is the reader's message.
core::json::ReadResult<PersistedPlan> deserialize_persisted_plan(std::string_view text);
// One stored action as a whole JSON text.
core::json::ReadResult<PersistedAction> deserialize_persisted_action(std::string_view text);

// When `text` holds a "save_screen" plan object whose screen is what keeps it
// from reading, the screen reader's message; else none.
std::optional<std::string> unreadable_screen(std::string_view text);

const core::json::RecordOf<SaveScreenAction>& json_record(std::type_identity<SaveScreenAction>);
const core::json::RecordOf<PatchScreenAction>& json_record(std::type_identity<PatchScreenAction>);
const core::json::RecordOf<DeleteScreenAction>& json_record(std::type_identity<DeleteScreenAction>);
const core::json::RecordOf<AutoBindAction>& json_record(std::type_identity<AutoBindAction>);
const core::json::RecordOf<RenameTagAction>& json_record(std::type_identity<RenameTagAction>);
const core::json::RecordOf<DeleteTagAction>& json_record(std::type_identity<DeleteTagAction>);
const core::json::RecordOf<UpsertAlarmRuleAction>& json_record(std::type_identity<UpsertAlarmRuleAction>);
const core::json::RecordOf<UpsertChannelAction>& json_record(std::type_identity<UpsertChannelAction>);
const core::json::RecordOf<DeleteChannelAction>& json_record(std::type_identity<DeleteChannelAction>);
const core::json::RecordOf<UpsertTagsAction>& json_record(std::type_identity<UpsertTagsAction>);
const core::json::TaggedOf<PersistedAction>& json_tagged(std::type_identity<PersistedAction>);

const core::json::RecordOf<PersistedPlan>& json_record(std::type_identity<PersistedPlan>);

}  // namespace vexa::server::plans
