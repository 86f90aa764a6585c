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

// The stored form of an action: PlanAction's first ten kinds, the same types.
using PersistedAction = std::variant<action::SaveScreen, action::PatchScreen, action::DeleteScreen, action::AutoBind,
                                     action::RenameTag, action::DeleteTag, action::UpsertAlarmRule,
                                     action::UpsertChannel, action::DeleteChannel, action::UpsertTags>;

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

namespace action {
const core::json::RecordOf<SaveScreen>& json_record(std::type_identity<SaveScreen>);
const core::json::RecordOf<PatchScreen>& json_record(std::type_identity<PatchScreen>);
const core::json::RecordOf<DeleteScreen>& json_record(std::type_identity<DeleteScreen>);
const core::json::RecordOf<AutoBind>& json_record(std::type_identity<AutoBind>);
const core::json::RecordOf<RenameTag>& json_record(std::type_identity<RenameTag>);
const core::json::RecordOf<DeleteTag>& json_record(std::type_identity<DeleteTag>);
const core::json::RecordOf<UpsertAlarmRule>& json_record(std::type_identity<UpsertAlarmRule>);
const core::json::RecordOf<UpsertChannel>& json_record(std::type_identity<UpsertChannel>);
const core::json::RecordOf<DeleteChannel>& json_record(std::type_identity<DeleteChannel>);
const core::json::RecordOf<UpsertTags>& json_record(std::type_identity<UpsertTags>);
const core::json::TaggedOf<PersistedAction>& json_tagged(std::type_identity<PersistedAction>);
}  // namespace action

const core::json::RecordOf<PersistedPlan>& json_record(std::type_identity<PersistedPlan>);

}  // namespace vexa::server::plans
