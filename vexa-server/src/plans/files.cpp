/*
 * Converts plans between the form held in memory and the JSON form in which they are kept.
 * to_persisted() and from_persisted() move between the two variants by alternative index, and the
 * serialize and deserialize functions rely on the records at the end, which name the members of
 * each action. The "kind" member of an action selects the alternative when it is read. Variant
 * order, kind words and record keys therefore have to stay in step, or stored plans are read as
 * something else or not at all.
 */
#include "vexa-server/src/plans/files.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-server/src/plans/request.hpp"

namespace vexa::server::plans {

namespace j = core::json;
namespace ab = design::autobind;

namespace {

// One word for each project kind, worked out at compile time and handed to the tagged description
// of PersistedAction below.
constexpr auto kKindWords = kind_words<kProjectKindCount>();

// The report of automatic binding as a stored plan keeps it: a matched
// point's `existing_tag` only when it has one (the report's own writer puts
// null there). Read by the report's own reader.
struct ReportPayload {
  // Reading is left to the report's codec, which must therefore go on accepting a match without
  // `existing_tag`, as write_match() may leave it out.
  static j::Status read(j::Source& src, ab::AutoBindReport& out) {
    return j::Codec<ab::AutoBindReport>::read(src, out);
  }

  // The members are listed by hand, so a member added to the suggestion is not stored until it is
  // added here as well.
  static void write_match(j::Sink& sink, const ab::PointBindSuggestion& m) {
    sink.begin_object();
    sink.key("point_id");
    sink.string(m.point_id);
    sink.key("owner_id");
    sink.string(m.owner_id);
    sink.key("owner_name");
    sink.string(m.owner_name);
    sink.key("label");
    sink.string(m.label);
    sink.key("unit");
    sink.string(m.unit);
    // Key and value are skipped together; a key written without its value would break the object.
    if (m.existing_tag) {
      sink.key("existing_tag");
      sink.string(*m.existing_tag);
    }
    sink.key("recommended_tag");
    sink.string(m.recommended_tag);
    sink.key("score");
    sink.integer(m.score);
    sink.key("reasons");
    j::Codec<std::vector<std::string>>::write(sink, m.reasons);
    sink.end_object();
  }

  static void write(j::Sink& sink, const ab::AutoBindReport& r) {
    sink.begin_object();
    sink.key("screen_id");
    sink.string(r.screen_id);
    sink.key("total_points");
    sink.integer(r.total_points);
    sink.key("already_bound");
    sink.integer(r.already_bound);
    sink.key("candidate_count");
    sink.integer(r.candidate_count);
    sink.key("matched");
    sink.begin_array();
    // Only the matched points need the special writer; the ambiguous, unmatched and status lists
    // below use their ordinary codecs.
    for (const ab::PointBindSuggestion& m : r.matched) write_match(sink, m);
    sink.end_array();
    sink.key("ambiguous");
    j::Codec<std::vector<ab::AmbiguousBindItem>>::write(sink, r.ambiguous);
    sink.key("unmatched");
    j::Codec<std::vector<ab::UnmatchedBindItem>>::write(sink, r.unmatched);
    sink.key("status_bindings");
    j::Codec<std::vector<ab::StatusBindSuggestion>>::write(sink, r.status_bindings);
    sink.end_object();
  }
};

template <typename From, typename To, std::size_t... I>
To convert(From&& from, std::index_sequence<I...>) {
  // Starts as the first alternative, which must be default-constructible, and would stay so if the
  // held index were not in I; callers must rule that out beforehand.
  To out;
  // The alternatives I of both variants are the same type.
  ((from.index() == I ? (void)out.template emplace<I>(std::get<I>(std::forward<From>(from))) : (void)0), ...);
  return out;
}

}  // namespace

std::optional<PersistedAction> to_persisted(const PlanAction& action) {
  constexpr std::size_t n = std::variant_size_v<PersistedAction>;
  // The alternatives of PersistedAction are the leading ones of PlanAction, so an index from n
  // upwards has no stored form. A new kind that is to be stored has to be placed before those that
  // are not.
  if (action.index() >= n) return std::nullopt;
  // The source is const, so the action is copied and the caller's plan stays usable.
  return convert<const PlanAction&, PersistedAction>(action, std::make_index_sequence<n>{});
}

// No index check is needed in this direction, as every persisted alternative has its place in
// PlanAction. The contents are moved out of the argument.
PlanAction from_persisted(PersistedAction&& action) {
  return convert<PersistedAction, PlanAction>(std::move(action),
                                              std::make_index_sequence<std::variant_size_v<PersistedAction>>{});
}

// The variant index is used directly as a row number, so kPlanKinds must list the kinds in the
// order of the alternatives.
std::string_view kind_word(const PersistedAction& action) { return kPlanKinds[action.index()].word; }

std::string serialize_persisted_plan(const PersistedPlan& plan) { return j::to_compact(plan); }

j::ReadResult<PersistedPlan> deserialize_persisted_plan(std::string_view text) {
  return j::read_text<PersistedPlan>(text);
}

// Reads an action on its own, without the id, label and creation time that surround it in a stored
// plan.
j::ReadResult<PersistedAction> deserialize_persisted_action(std::string_view text) {
  return j::read_text<PersistedAction>(text);
}

// Gives the screen reader's message when a stored save-screen plan fails because of its screen. An
// empty result does not mean that the plan is readable: it is also returned for text that does not
// parse, for another kind and for a missing screen.
std::optional<std::string> unreadable_screen(std::string_view text) {
  auto tree = j::parse_content(text);
  if (!tree) return std::nullopt;
  const j::Value* act = tree->find("action");
  const j::Value* kind = act == nullptr ? nullptr : act->find("kind");
  // The value's type is tested before as_string(), so a "kind" holding a number, say, ends here.
  if (kind == nullptr || kind->kind() != j::Kind::kString || kind->as_string() != info_of(PlanKind::kSaveScreen).word)
    return std::nullopt;
  const j::Value* screen = act->find("screen");
  if (screen == nullptr) return std::nullopt;
  // The screen is read again by itself to obtain the reader's message; if this succeeds, the
  // trouble lies elsewhere in the plan and there is nothing to report.
  auto read = design::deserialize_screen_content(*screen);
  if (read) return std::nullopt;
  return std::move(read.error().message);
}

// As with the other records here, the members are marked required, so a stored action lacking one
// is refused and not filled with a default. The screen goes through ScreenPayload in place of its
// default codec.
const j::RecordOf<SaveScreenAction>& json_record(std::type_identity<SaveScreenAction>) {
  static const auto r =
      j::Record::of<SaveScreenAction>("SaveScreen", {
                                                        j::required<&SaveScreenAction::screen, ScreenPayload>("screen"),
                                                        j::required<&SaveScreenAction::sync_tags>("sync_tags"),
                                                    });
  return r;
}

const j::RecordOf<PatchScreenAction>& json_record(std::type_identity<PatchScreenAction>) {
  static const auto r =
      j::Record::of<PatchScreenAction>("PatchScreen", {
                                                          j::required<&PatchScreenAction::id>("id"),
                                                          j::required<&PatchScreenAction::ops>("ops"),
                                                          j::required<&PatchScreenAction::sync_tags>("sync_tags"),
                                                      });
  return r;
}

const j::RecordOf<DeleteScreenAction>& json_record(std::type_identity<DeleteScreenAction>) {
  static const auto r = j::Record::of<DeleteScreenAction>(
      "DeleteScreen", {
                          j::required<&DeleteScreenAction::id>("id"),
                          j::required<&DeleteScreenAction::cleanup_related>("cleanup_related"),
                      });
  return r;
}

// The report is written through ReportPayload above, which leaves out an absent `existing_tag`.
const j::RecordOf<AutoBindAction>& json_record(std::type_identity<AutoBindAction>) {
  static const auto r =
      j::Record::of<AutoBindAction>("AutoBind", {
                                                    j::required<&AutoBindAction::id>("id"),
                                                    j::required<&AutoBindAction::report, ReportPayload>("report"),
                                                });
  return r;
}

const j::RecordOf<RenameTagAction>& json_record(std::type_identity<RenameTagAction>) {
  static const auto r = j::Record::of<RenameTagAction>("RenameTag", {
                                                                        j::required<&RenameTagAction::from>("from"),
                                                                        j::required<&RenameTagAction::to>("to"),
                                                                    });
  return r;
}

const j::RecordOf<DeleteTagAction>& json_record(std::type_identity<DeleteTagAction>) {
  static const auto r = j::Record::of<DeleteTagAction>("DeleteTag", {j::required<&DeleteTagAction::name>("name")});
  return r;
}

const j::RecordOf<UpsertAlarmRuleAction>& json_record(std::type_identity<UpsertAlarmRuleAction>) {
  static const auto r =
      j::Record::of<UpsertAlarmRuleAction>("UpsertAlarmRule", {j::required<&UpsertAlarmRuleAction::rule>("rule")});
  return r;
}

// The channel has its own payload codec, unlike the alarm rule above, which uses the default one.
const j::RecordOf<UpsertChannelAction>& json_record(std::type_identity<UpsertChannelAction>) {
  static const auto r = j::Record::of<UpsertChannelAction>(
      "UpsertChannel", {
                           j::required<&UpsertChannelAction::channel, ChannelPayload>("channel"),
                       });
  return r;
}

const j::RecordOf<DeleteChannelAction>& json_record(std::type_identity<DeleteChannelAction>) {
  static const auto r =
      j::Record::of<DeleteChannelAction>("DeleteChannel", {
                                                              j::required<&DeleteChannelAction::id>("id"),
                                                              j::required<&DeleteChannelAction::force>("force"),
                                                          });
  return r;
}

// The list of tags is stored through TagsPayload, not through the default codec of a vector.
const j::RecordOf<UpsertTagsAction>& json_record(std::type_identity<UpsertTagsAction>) {
  static const auto r =
      j::Record::of<UpsertTagsAction>("UpsertTags", {j::required<&UpsertTagsAction::tags, TagsPayload>("tags")});
  return r;
}

// Words are matched to alternatives by position: the first word belongs to the first alternative
// of PersistedAction. Reordering either side alone would make existing plans load as another kind.
// unreadable_screen() looks up the same "kind" key by hand.
const j::TaggedOf<PersistedAction>& json_tagged(std::type_identity<PersistedAction>) {
  static const auto t = j::TaggedOf<PersistedAction>("PersistedAction", "kind", kKindWords.words).positional();
  return t;
}

// The outer object of a stored plan; its "action" member is written and read through the tagged
// description above. unreadable_screen() also looks for "action" by name, so the key has to change
// in both places.
const j::RecordOf<PersistedPlan>& json_record(std::type_identity<PersistedPlan>) {
  static const auto r = j::Record::of<PersistedPlan>("PersistedPlan",
                                                     {
                                                         j::required<&PersistedPlan::id>("id"),
                                                         j::required<&PersistedPlan::action_label>("action_label"),
                                                         j::required<&PersistedPlan::created_at_ms>("created_at_ms"),
                                                         j::required<&PersistedPlan::action>("action"),
                                                     })
                            .positional();
  return r;
}

}  // namespace vexa::server::plans
