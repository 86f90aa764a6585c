#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_tagged.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-server/src/plans/kinds.hpp"

// A proposed change of the project as its proposer describes it: the
// arguments of the plan tool, read before the change is previewed. Requests
// built in code fill every member themselves; the defaults below are those of
// requests read from JSON.
namespace vexa::server::plans {

struct SaveScreenRequest {
  static constexpr PlanKind kKind = PlanKind::kSaveScreen;
  model::Screen screen;
  bool sync_tags = false;  // create the tags the screen binds that the table lacks
};

struct PatchScreenRequest {
  static constexpr PlanKind kKind = PlanKind::kPatchScreen;
  std::string id;
  std::vector<core::json::Value> ops;  // the patch engine's operations, unexamined
  bool sync_tags = false;
};

struct DeleteScreenRequest {
  static constexpr PlanKind kKind = PlanKind::kDeleteScreen;
  std::string id;
  bool cleanup_related = false;  // also the rules, equipment and links bound to it
};

struct AutoBindRequest {
  static constexpr PlanKind kKind = PlanKind::kAutoBind;
  std::string id;
  std::uint32_t min_score = 60;  // any u32; the binding engine narrows it
  bool overwrite = false;
  bool include_zentra = false;
  std::optional<std::string> zentra_url = std::nullopt;  // null and absent alike: the configured gateway
};

struct RenameTagRequest {
  static constexpr PlanKind kKind = PlanKind::kRenameTag;
  std::string from;
  std::string to;
};

struct DeleteTagRequest {
  static constexpr PlanKind kKind = PlanKind::kDeleteTag;
  std::string name;
};

struct UpsertAlarmRuleRequest {
  static constexpr PlanKind kKind = PlanKind::kUpsertAlarmRule;
  model::AlarmRule rule;
};

struct UpsertChannelRequest {
  static constexpr PlanKind kKind = PlanKind::kUpsertChannel;
  model::ChannelConfig channel;
};

struct DeleteChannelRequest {
  static constexpr PlanKind kKind = PlanKind::kDeleteChannel;
  std::string id;
  bool force = false;  // delete even while tags are bound to it
};

struct UpsertTagsRequest {
  static constexpr PlanKind kKind = PlanKind::kUpsertTags;
  std::vector<model::TagDef> tags;
};

struct InstallPluginRequest {
  static constexpr PlanKind kKind = PlanKind::kInstallPlugin;
  std::string path;  // a plug-in folder or .zip file
};

struct RollbackPluginRequest {
  static constexpr PlanKind kKind = PlanKind::kRollbackPlugin;
  std::string id;
};

struct UninstallPluginRequest {
  static constexpr PlanKind kKind = PlanKind::kUninstallPlugin;
  std::string id;
};

struct PushProjectRequest {
  static constexpr PlanKind kKind = PlanKind::kPushProject;
  std::string target;     // a push target's name, address or address tail
  bool keep_comm = true;  // the receiver keeps its own communication settings
};

// One request per plan kind, in the kinds' order, tagged by `action`.
using PlanRequest = std::variant<SaveScreenRequest, PatchScreenRequest, DeleteScreenRequest, AutoBindRequest,
                                 RenameTagRequest, DeleteTagRequest, UpsertAlarmRuleRequest, UpsertChannelRequest,
                                 DeleteChannelRequest, UpsertTagsRequest, InstallPluginRequest, RollbackPluginRequest,
                                 UninstallPluginRequest, PushProjectRequest>;
static_assert(std::variant_size_v<PlanRequest> == kPlanKindCount && kFollowsKinds<PlanRequest, kPlanKindCount>,
              "one request per plan kind, in the kinds' order");

// The member codecs of the records that plans carry: each reads the member's
// tree and hands it to its owner's reader for plan payloads (the screen
// reader of buffered content, the channel reader of parsed values, the tag
// list reader), and writes the record compact with its own writer. Their
// errors are the owners' messages.
struct ScreenPayload {
  static core::json::Status read(core::json::Source& src, model::Screen& out);
  static void write(core::json::Sink& sink, const model::Screen& screen);
};
struct ChannelPayload {
  static core::json::Status read(core::json::Source& src, model::ChannelConfig& out);
  static void write(core::json::Sink& sink, const model::ChannelConfig& channel);
};
struct TagsPayload {
  static core::json::Status read(core::json::Source& src, std::vector<model::TagDef>& out);
  static void write(core::json::Sink& sink, const std::vector<model::TagDef>& tags);
};

// The `action` word of a request.
std::string_view action_word(const PlanRequest& request);

// Whether `word` is the action word of a plug-in change: "install_plugin",
// "rollback_plugin" or "uninstall_plugin".
bool is_plugin_action(std::string_view word);

// Reads a request from a parsed JSON value: an object whose `action` names
// the kind and whose keys that name no member of that kind are skipped, or an
// array of the word and the members in declared order. The screen, rule,
// channel and tags are read by their owners' readers for plan payloads. The
// error is the reader's English message, without position or path ("missing
// field `action`", "unknown variant `x`, expected one of ...", "invalid
// length 1, expected struct variant PlanRequest::RenameTag with 2 elements",
// "invalid type: null, expected internally tagged enum PlanRequest", or the
// message of an embedded reader), of kind kInvalid. Pure; any thread.
core::Result<PlanRequest> deserialize_plan_request(core::json::Value value);

const core::json::RecordOf<SaveScreenRequest>& json_record(std::type_identity<SaveScreenRequest>);
const core::json::RecordOf<PatchScreenRequest>& json_record(std::type_identity<PatchScreenRequest>);
const core::json::RecordOf<DeleteScreenRequest>& json_record(std::type_identity<DeleteScreenRequest>);
const core::json::RecordOf<AutoBindRequest>& json_record(std::type_identity<AutoBindRequest>);
const core::json::RecordOf<RenameTagRequest>& json_record(std::type_identity<RenameTagRequest>);
const core::json::RecordOf<DeleteTagRequest>& json_record(std::type_identity<DeleteTagRequest>);
const core::json::RecordOf<UpsertAlarmRuleRequest>& json_record(std::type_identity<UpsertAlarmRuleRequest>);
const core::json::RecordOf<UpsertChannelRequest>& json_record(std::type_identity<UpsertChannelRequest>);
const core::json::RecordOf<DeleteChannelRequest>& json_record(std::type_identity<DeleteChannelRequest>);
const core::json::RecordOf<UpsertTagsRequest>& json_record(std::type_identity<UpsertTagsRequest>);
const core::json::RecordOf<InstallPluginRequest>& json_record(std::type_identity<InstallPluginRequest>);
const core::json::RecordOf<RollbackPluginRequest>& json_record(std::type_identity<RollbackPluginRequest>);
const core::json::RecordOf<UninstallPluginRequest>& json_record(std::type_identity<UninstallPluginRequest>);
const core::json::RecordOf<PushProjectRequest>& json_record(std::type_identity<PushProjectRequest>);
const core::json::TaggedOf<PlanRequest>& json_tagged(std::type_identity<PlanRequest>);

}  // namespace vexa::server::plans
