/*
 * Reads plan requests from JSON and describes how they are written back. The tagged description
 * takes the kind from `action` and selects the variant alternative, whose record description lists
 * its members; screens, channels and tag lists pass through payload codecs to their own readers.
 * Words and alternatives are matched by position, so the kind table and PlanRequest must keep the
 * same order. Each description is a function-local static, built on first use and then shared by
 * reference.
 */
#include "vexa-server/src/plans/request.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-model/src/collect_file.hpp"

namespace vexa::server::plans {

namespace j = core::json;

namespace {

// Taken from the kind table at compile time: the word at position n belongs to alternative n of
// PlanRequest.
constexpr auto kActionWords = kind_words<kPlanKindCount>();

// Wraps the message of an owner's reader as a JSON read error. Errors from the source itself are
// passed on unchanged by the payload readers.
std::unexpected<j::ReadError> payload_error(std::string message) {
  return std::unexpected(j::detached(std::move(message)));
}

}  // namespace

// `out` is assigned only after both steps succeed, so a failed read leaves it as it was.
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

// Writing needs no special path: the model's own codec is used, and only reading differs.
void ScreenPayload::write(j::Sink& sink, const model::Screen& screen) { j::Codec<model::Screen>::write(sink, screen); }

// Works on a parsed value, not on buffered content as the screen does. As there, `out` changes
// only on success.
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

// The list is replaced as a whole or not at all, so a failed read never leaves some of the new
// tags in `out`.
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

// The variant's index is the position in the kind table: InstallPluginRequest is the eleventh
// alternative, so index 10 gives "install_plugin". The request must hold a value, since a
// valueless variant has no valid index.
std::string_view action_word(const PlanRequest& request) { return kPlanKinds[request.index()].word; }

// An unknown word finds no kind and gives false, not an error.
bool is_plugin_action(std::string_view word) {
  const PlanKindInfo* kind = kind_named(word);
  return kind != nullptr && kind->family == PlanFamily::kPlugin;
}

core::Result<PlanRequest> deserialize_plan_request(j::Value value) {
  // Goes through json_tagged() below, which picks the kind, and then through that kind's
  // json_record().
  auto read = j::read_value<PlanRequest>(value);
  // Only the message is kept from the read error.
  if (!read) return core::fail(std::move(read.error().message), core::ErrorKind::kInvalid);
  // The move is needed because the dereferenced result is an lvalue, which would otherwise be
  // copied along with its screen or tags.
  return std::move(*read);
}

// In these records a `required` member must be present, while a `field` member that is missing
// keeps the default of its struct: without `sync_tags` it stays false.
const j::RecordOf<SaveScreenRequest>& json_record(std::type_identity<SaveScreenRequest>) {
  // Static because a reference to it is returned; the language ensures that it is built once, even
  // if threads race to the first call.
  static const auto r = j::Record::of<SaveScreenRequest>(
      "SaveScreen", {
                        j::required<&SaveScreenRequest::screen, ScreenPayload>("screen"),
                        j::field<&SaveScreenRequest::sync_tags>("sync_tags"),
                    });
  return r;
}

// The operations are kept as raw JSON values, so a wrong one passes this read and shows up only
// when the patch is applied.
const j::RecordOf<PatchScreenRequest>& json_record(std::type_identity<PatchScreenRequest>) {
  static const auto r =
      j::Record::of<PatchScreenRequest>("PatchScreen", {
                                                           j::required<&PatchScreenRequest::id>("id"),
                                                           j::required<&PatchScreenRequest::ops>("ops"),
                                                           j::field<&PatchScreenRequest::sync_tags>("sync_tags"),
                                                       });
  return r;
}

// A request that leaves out `cleanup_related` asks for the screen alone to be deleted.
const j::RecordOf<DeleteScreenRequest>& json_record(std::type_identity<DeleteScreenRequest>) {
  static const auto r = j::Record::of<DeleteScreenRequest>(
      "DeleteScreen", {
                          j::required<&DeleteScreenRequest::id>("id"),
                          j::field<&DeleteScreenRequest::cleanup_related>("cleanup_related"),
                      });
  return r;
}

// The order of this list matters, because the array form is read by position: after the action
// word, "s1", 80, true, false, null sets the id, a min_score of 80, overwrite on, include_zentra
// off and no address.
const j::RecordOf<AutoBindRequest>& json_record(std::type_identity<AutoBindRequest>) {
  static const auto r =
      j::Record::of<AutoBindRequest>("AutoBind", {
                                                     j::required<&AutoBindRequest::id>("id"),
                                                     j::field<&AutoBindRequest::min_score>("min_score"),
                                                     j::field<&AutoBindRequest::overwrite>("overwrite"),
                                                     j::field<&AutoBindRequest::include_zentra>("include_zentra"),
                                                     j::field<&AutoBindRequest::zentra_url>("zentra_url"),
                                                 });
  return r;
}

// Both names are strings, so swapping these two lines would silently reverse a rename given as an
// array.
const j::RecordOf<RenameTagRequest>& json_record(std::type_identity<RenameTagRequest>) {
  static const auto r = j::Record::of<RenameTagRequest>("RenameTag", {
                                                                         j::required<&RenameTagRequest::from>("from"),
                                                                         j::required<&RenameTagRequest::to>("to"),
                                                                     });
  return r;
}

const j::RecordOf<DeleteTagRequest>& json_record(std::type_identity<DeleteTagRequest>) {
  static const auto r = j::Record::of<DeleteTagRequest>("DeleteTag", {j::required<&DeleteTagRequest::name>("name")});
  return r;
}

// The rule has no payload codec here; it is read by the codec of its own type.
const j::RecordOf<UpsertAlarmRuleRequest>& json_record(std::type_identity<UpsertAlarmRuleRequest>) {
  static const auto r =
      j::Record::of<UpsertAlarmRuleRequest>("UpsertAlarmRule", {j::required<&UpsertAlarmRuleRequest::rule>("rule")});
  return r;
}

// Naming ChannelPayload sends the read through the channel's own value reader instead of the
// default codec.
const j::RecordOf<UpsertChannelRequest>& json_record(std::type_identity<UpsertChannelRequest>) {
  static const auto r = j::Record::of<UpsertChannelRequest>(
      "UpsertChannel", {
                           j::required<&UpsertChannelRequest::channel, ChannelPayload>("channel"),
                       });
  return r;
}

// `force` has to be asked for: when missing, it is false.
const j::RecordOf<DeleteChannelRequest>& json_record(std::type_identity<DeleteChannelRequest>) {
  static const auto r =
      j::Record::of<DeleteChannelRequest>("DeleteChannel", {
                                                               j::required<&DeleteChannelRequest::id>("id"),
                                                               j::field<&DeleteChannelRequest::force>("force"),
                                                           });
  return r;
}

// A missing list is an error and is not taken as an empty one.
const j::RecordOf<UpsertTagsRequest>& json_record(std::type_identity<UpsertTagsRequest>) {
  static const auto r =
      j::Record::of<UpsertTagsRequest>("UpsertTags", {j::required<&UpsertTagsRequest::tags, TagsPayload>("tags")});
  return r;
}

const j::RecordOf<InstallPluginRequest>& json_record(std::type_identity<InstallPluginRequest>) {
  static const auto r =
      j::Record::of<InstallPluginRequest>("InstallPlugin", {j::required<&InstallPluginRequest::path>("path")});
  return r;
}

const j::RecordOf<RollbackPluginRequest>& json_record(std::type_identity<RollbackPluginRequest>) {
  static const auto r =
      j::Record::of<RollbackPluginRequest>("RollbackPlugin", {j::required<&RollbackPluginRequest::id>("id")});
  return r;
}

// Has the same single member as the rollback request, so only the action word tells the two apart.
const j::RecordOf<UninstallPluginRequest>& json_record(std::type_identity<UninstallPluginRequest>) {
  static const auto r =
      j::Record::of<UninstallPluginRequest>("UninstallPlugin", {j::required<&UninstallPluginRequest::id>("id")});
  return r;
}

// `keep_comm` is the one flag among these requests that defaults to true: the receiver's
// communication settings are replaced only if the request says false.
const j::RecordOf<PushProjectRequest>& json_record(std::type_identity<PushProjectRequest>) {
  static const auto r =
      j::Record::of<PushProjectRequest>("PushProject", {
                                                           j::required<&PushProjectRequest::target>("target"),
                                                           j::field<&PushProjectRequest::keep_comm>("keep_comm"),
                                                       });
  return r;
}

// positional() admits the array form beside the object form. The words carry no type of their own,
// so the header's static_assert on count and order is what keeps each word with its request.
const j::TaggedOf<PlanRequest>& json_tagged(std::type_identity<PlanRequest>) {
  static const auto t = j::TaggedOf<PlanRequest>("PlanRequest", "action", kActionWords.words).positional();
  return t;
}

}  // namespace vexa::server::plans
