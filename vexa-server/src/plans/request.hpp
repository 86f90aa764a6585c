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

// A proposed change of the project as its proposer describes it: the
// arguments of the plan tool, read before the change is previewed. Requests
// built in code fill every member themselves; the defaults below are those of
// requests read from JSON.
namespace vexa::server::plans {

namespace request {

struct SaveScreen {
  model::Screen screen;
  bool sync_tags = false;  // create the tags the screen binds that the table lacks
};

struct PatchScreen {
  std::string id;
  std::vector<core::json::Value> ops;  // the patch engine's operations, unexamined
  bool sync_tags = false;
};

struct DeleteScreen {
  std::string id;
  bool cleanup_related = false;  // also the rules, equipment and links bound to it
};

struct AutoBind {
  std::string id;
  std::uint32_t min_score = 60;  // any u32; the binding engine narrows it
  bool overwrite = false;
  bool include_zentra = false;
  std::optional<std::string> zentra_url = std::nullopt;  // null and absent alike: the configured gateway
};

struct RenameTag {
  std::string from;
  std::string to;
};

struct DeleteTag {
  std::string name;
};

struct UpsertAlarmRule {
  model::AlarmRule rule;
};

struct UpsertChannel {
  model::ChannelConfig channel;
};

struct DeleteChannel {
  std::string id;
  bool force = false;  // delete even while tags are bound to it
};

struct UpsertTags {
  std::vector<model::TagDef> tags;
};

struct InstallPlugin {
  std::string path;  // a plug-in folder or .zip file
};

struct RollbackPlugin {
  std::string id;
};

struct UninstallPlugin {
  std::string id;
};

struct PushProject {
  std::string target;     // a push target's name, address or address tail
  bool keep_comm = true;  // the receiver keeps its own communication settings
};

}  // namespace request

// The fourteen kinds, tagged by `action`, in declared order.
using PlanRequest =
    std::variant<request::SaveScreen, request::PatchScreen, request::DeleteScreen, request::AutoBind,
                 request::RenameTag, request::DeleteTag, request::UpsertAlarmRule, request::UpsertChannel,
                 request::DeleteChannel, request::UpsertTags, request::InstallPlugin, request::RollbackPlugin,
                 request::UninstallPlugin, request::PushProject>;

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

namespace request {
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
const core::json::RecordOf<InstallPlugin>& json_record(std::type_identity<InstallPlugin>);
const core::json::RecordOf<RollbackPlugin>& json_record(std::type_identity<RollbackPlugin>);
const core::json::RecordOf<UninstallPlugin>& json_record(std::type_identity<UninstallPlugin>);
const core::json::RecordOf<PushProject>& json_record(std::type_identity<PushProject>);
const core::json::TaggedOf<PlanRequest>& json_tagged(std::type_identity<PlanRequest>);
}  // namespace request

}  // namespace vexa::server::plans
