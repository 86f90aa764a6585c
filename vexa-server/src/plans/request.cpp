#include "vexa-server/src/plans/request.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-model/src/collect_file.hpp"

namespace vexa::server::plans {

namespace j = core::json;

namespace {

// The words in the order of PlanRequest's alternatives; stored actions use
// the first ten.
constexpr std::string_view kActionWords[] = {
    "save_screen",    "patch_screen",      "delete_screen",    "auto_bind",      "rename_tag",
    "delete_tag",     "upsert_alarm_rule", "upsert_channel",   "delete_channel", "upsert_tags",
    "install_plugin", "rollback_plugin",   "uninstall_plugin", "push_project",
};

std::unexpected<j::ReadError> payload_error(std::string message) {
  return std::unexpected(j::detached(std::move(message)));
}

}  // namespace

j::Status ScreenPayload::read(j::Source& src, model::Screen& out) {
  // The owner's reader takes the member's tree in the order the source
  // holds it, so that a stored plan's repeated keys are still found.
  auto tree = src.content();
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto screen = design::deserialize_screen_content(*tree);
  if (!screen) return payload_error(std::move(screen.error().message));
  out = std::move(*screen);
  return {};
}

void ScreenPayload::write(j::Sink& sink, const model::Screen& screen) { j::Codec<model::Screen>::write(sink, screen); }

j::Status ChannelPayload::read(j::Source& src, model::ChannelConfig& out) {
  auto value = src.value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto channel = model::read_channel_config_value(*value);
  if (!channel) return payload_error(std::move(channel.error().message));
  out = std::move(*channel);
  return {};
}

void ChannelPayload::write(j::Sink& sink, const model::ChannelConfig& channel) {
  j::Codec<model::ChannelConfig>::write(sink, channel);
}

j::Status TagsPayload::read(j::Source& src, std::vector<model::TagDef>& out) {
  auto value = src.value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto tags = model::TagDef::deserialize_content(*value);
  if (!tags) return payload_error(tags.error().message());
  out = std::move(*tags);
  return {};
}

void TagsPayload::write(j::Sink& sink, const std::vector<model::TagDef>& tags) {
  j::Codec<std::vector<model::TagDef>>::write(sink, tags);
}

std::string_view action_word(const PlanRequest& request) { return kActionWords[request.index()]; }

bool is_plugin_action(std::string_view word) {
  return word == "install_plugin" || word == "rollback_plugin" || word == "uninstall_plugin";
}

core::Result<PlanRequest> deserialize_plan_request(j::Value value) {
  auto read = j::read_value<PlanRequest>(value);
  if (!read) return core::fail(std::move(read.error().message), core::ErrorKind::kInvalid);
  return std::move(*read);
}

namespace request {

const j::RecordOf<SaveScreen>& json_record(std::type_identity<SaveScreen>) {
  static const auto r =
      j::Record::of<SaveScreen>("SaveScreen", {
                                                  j::required<&SaveScreen::screen, ScreenPayload>("screen"),
                                                  j::field<&SaveScreen::sync_tags>("sync_tags"),
                                              });
  return r;
}

const j::RecordOf<PatchScreen>& json_record(std::type_identity<PatchScreen>) {
  static const auto r = j::Record::of<PatchScreen>("PatchScreen", {
                                                                      j::required<&PatchScreen::id>("id"),
                                                                      j::required<&PatchScreen::ops>("ops"),
                                                                      j::field<&PatchScreen::sync_tags>("sync_tags"),
                                                                  });
  return r;
}

const j::RecordOf<DeleteScreen>& json_record(std::type_identity<DeleteScreen>) {
  static const auto r =
      j::Record::of<DeleteScreen>("DeleteScreen", {
                                                      j::required<&DeleteScreen::id>("id"),
                                                      j::field<&DeleteScreen::cleanup_related>("cleanup_related"),
                                                  });
  return r;
}

const j::RecordOf<AutoBind>& json_record(std::type_identity<AutoBind>) {
  static const auto r = j::Record::of<AutoBind>("AutoBind", {
                                                                j::required<&AutoBind::id>("id"),
                                                                j::field<&AutoBind::min_score>("min_score"),
                                                                j::field<&AutoBind::overwrite>("overwrite"),
                                                                j::field<&AutoBind::include_zentra>("include_zentra"),
                                                                j::field<&AutoBind::zentra_url>("zentra_url"),
                                                            });
  return r;
}

const j::RecordOf<RenameTag>& json_record(std::type_identity<RenameTag>) {
  static const auto r = j::Record::of<RenameTag>("RenameTag", {
                                                                  j::required<&RenameTag::from>("from"),
                                                                  j::required<&RenameTag::to>("to"),
                                                              });
  return r;
}

const j::RecordOf<DeleteTag>& json_record(std::type_identity<DeleteTag>) {
  static const auto r = j::Record::of<DeleteTag>("DeleteTag", {j::required<&DeleteTag::name>("name")});
  return r;
}

const j::RecordOf<UpsertAlarmRule>& json_record(std::type_identity<UpsertAlarmRule>) {
  static const auto r =
      j::Record::of<UpsertAlarmRule>("UpsertAlarmRule", {j::required<&UpsertAlarmRule::rule>("rule")});
  return r;
}

const j::RecordOf<UpsertChannel>& json_record(std::type_identity<UpsertChannel>) {
  static const auto r =
      j::Record::of<UpsertChannel>("UpsertChannel", {
                                                        j::required<&UpsertChannel::channel, ChannelPayload>("channel"),
                                                    });
  return r;
}

const j::RecordOf<DeleteChannel>& json_record(std::type_identity<DeleteChannel>) {
  static const auto r = j::Record::of<DeleteChannel>("DeleteChannel", {
                                                                          j::required<&DeleteChannel::id>("id"),
                                                                          j::field<&DeleteChannel::force>("force"),
                                                                      });
  return r;
}

const j::RecordOf<UpsertTags>& json_record(std::type_identity<UpsertTags>) {
  static const auto r = j::Record::of<UpsertTags>("UpsertTags", {j::required<&UpsertTags::tags, TagsPayload>("tags")});
  return r;
}

const j::RecordOf<InstallPlugin>& json_record(std::type_identity<InstallPlugin>) {
  static const auto r = j::Record::of<InstallPlugin>("InstallPlugin", {j::required<&InstallPlugin::path>("path")});
  return r;
}

const j::RecordOf<RollbackPlugin>& json_record(std::type_identity<RollbackPlugin>) {
  static const auto r = j::Record::of<RollbackPlugin>("RollbackPlugin", {j::required<&RollbackPlugin::id>("id")});
  return r;
}

const j::RecordOf<UninstallPlugin>& json_record(std::type_identity<UninstallPlugin>) {
  static const auto r = j::Record::of<UninstallPlugin>("UninstallPlugin", {j::required<&UninstallPlugin::id>("id")});
  return r;
}

const j::RecordOf<PushProject>& json_record(std::type_identity<PushProject>) {
  static const auto r = j::Record::of<PushProject>("PushProject", {
                                                                      j::required<&PushProject::target>("target"),
                                                                      j::field<&PushProject::keep_comm>("keep_comm"),
                                                                  });
  return r;
}

const j::TaggedOf<PlanRequest>& json_tagged(std::type_identity<PlanRequest>) {
  static const auto t = j::TaggedOf<PlanRequest>("PlanRequest", "action", kActionWords).positional();
  return t;
}

}  // namespace request

}  // namespace vexa::server::plans
