// JSON declarations of the screen document's records; the order of the
// fields is the order in which the text forms write them.

#include "vexa-model/src/screen.hpp"

namespace vexa::model {
namespace {

using json::field;
using json::Record;
using json::required;
using json::unless_empty;

}  // namespace

// None of the three keys is required. Because of positional(), the order below is also a reading
// rule: the array [800, 600, "dark"] means width 800, height 600 and theme "dark". Moving a field
// or inserting one in the middle changes the meaning of arrays already stored, so a new field
// belongs at the end.
const json::RecordOf<Canvas>& json_record(std::type_identity<Canvas>) {
  // Built on the first call and shared by later ones; the language guarantees a single
  // initialisation even when several threads arrive at once. The other records here are built the
  // same way.
  static const auto r = Record::of<Canvas>("Canvas",
                                           {
                                               field<&Canvas::width>("width"),
                                               field<&Canvas::height>("height"),
                                               field<&Canvas::theme>("theme"),
                                           })
                            .positional();
  // A reference to a function-local static stays valid until static objects are destroyed at exit,
  // so a caller may hold it without copying the record.
  return r;
}

// A point can't be read without `id` and `label`; the rest may be missing. `value` alone is marked
// null_when_absent, so an absent value is treated differently from an absent `sp`, `lo` or `hi`;
// keep that mark when editing the list. Keys not declared here go to PointDef::extra, which is why
// this record has no positional form: an array has no key names to keep.
const json::RecordOf<PointDef>& json_record(std::type_identity<PointDef>) {
  static const auto r = Record::of<PointDef>("PointDef",
                                             {
                                                 required<&PointDef::id>("id"),
                                                 required<&PointDef::label>("label"),
                                                 field<&PointDef::value>("value").null_when_absent(),
                                                 field<&PointDef::unit>("unit"),
                                                 field<&PointDef::sp>("sp"),
                                                 field<&PointDef::lo>("lo"),
                                                 field<&PointDef::hi>("hi"),
                                                 field<&PointDef::kind>("kind"),
                                                 field<&PointDef::tag>("tag"),
                                                 field<&PointDef::access>("access"),
                                             })
                            .keep_extra<&PointDef::extra>();
  return r;
}

// The std::type_identity argument carries no data and only picks the overload for a type. `lane`
// may be missing, while a zone without `id` or `name` fails to read.
const json::RecordOf<Zone>& json_record(std::type_identity<Zone>) {
  static const auto r = Record::of<Zone>("Zone",
                                         {
                                             required<&Zone::id>("id"),
                                             required<&Zone::name>("name"),
                                             field<&Zone::lane>("lane"),
                                         })
                            .keep_extra<&Zone::extra>();
  return r;
}

// `members` isn't required, so a group that leaves the key out still reads. Declaring a further
// key here moves it out of Group::extra and into its own member, so code that looked for it in
// `extra` has to change too.
const json::RecordOf<Group>& json_record(std::type_identity<Group>) {
  static const auto r = Record::of<Group>("Group",
                                          {
                                              required<&Group::id>("id"),
                                              required<&Group::kind>("kind"),
                                              field<&Group::members>("members"),
                                              field<&Group::note>("note"),
                                          })
                            .keep_extra<&Group::extra>();
  return r;
}

// Both ends are required, and for_each_screen_point relies on them: a link from "A" to "B" with an
// empty `label` gives its points the owner name "A→B". A link declares no id of its own; its
// points are owned by "link_<n>", so the order of the `links` array matters and inserting a link
// at the front turns "link_0" into "link_1".
const json::RecordOf<Link>& json_record(std::type_identity<Link>) {
  static const auto r = Record::of<Link>("Link",
                                         {
                                             required<&Link::from>("from"),
                                             required<&Link::to>("to"),
                                             field<&Link::medium>("medium"),
                                             field<&Link::kind>("kind"),
                                             field<&Link::label>("label"),
                                             field<&Link::voltage_kv>("voltage_kv"),
                                             field<&Link::direction>("direction"),
                                             field<&Link::points>("points"),
                                         })
                            .keep_extra<&Link::extra>();
  return r;
}

// Only `id` and `name` are required; for_each_screen_point hands both on as the owner of the
// unit's points, together with `status`, which a document may leave out. `status_map` is the one
// field here that is dropped from the output when empty; `points` is a plain field and doesn't get
// that treatment. The entries of `points` follow the PointDef record above, with its own required
// keys.
const json::RecordOf<Unit>& json_record(std::type_identity<Unit>) {
  static const auto r = Record::of<Unit>("Unit",
                                         {
                                             required<&Unit::id>("id"),
                                             required<&Unit::name>("name"),
                                             field<&Unit::kind>("kind"),
                                             field<&Unit::code>("code"),
                                             field<&Unit::role>("role"),
                                             field<&Unit::zone>("zone"),
                                             field<&Unit::lane>("lane"),
                                             field<&Unit::order>("order"),
                                             field<&Unit::status>("status"),
                                             field<&Unit::status_tag>("status_tag"),
                                             unless_empty<&Unit::status_map>("status_map"),
                                             field<&Unit::phase>("phase"),
                                             field<&Unit::verdict>("verdict"),
                                             field<&Unit::image>("image"),
                                             field<&Unit::target_screen_id>("target_screen_id"),
                                             field<&Unit::voltage_kv>("voltage_kv"),
                                             field<&Unit::anchor>("anchor"),
                                             field<&Unit::callout>("callout"),
                                             field<&Unit::points>("points"),
                                         })
                            .keep_extra<&Unit::extra>();
  return r;
}

// Four slots, none of them required. In the array form a later slot can only be reached through
// the earlier ones: `unit` is the fourth entry, so an array that gives it must also hold entries
// for `label`, `ref` and `value`.
const json::RecordOf<KpiItem>& json_record(std::type_identity<KpiItem>) {
  static const auto r = Record::of<KpiItem>("KpiItem",
                                            {
                                                field<&KpiItem::label>("label"),
                                                field<&KpiItem::ref>("ref"),
                                                field<&KpiItem::value>("value"),
                                                field<&KpiItem::unit>("unit"),
                                            })
                            .positional();
  return r;
}

// Two slots: in the array form the title comes first and the series second, so an array holding
// one entry gives the title.
const json::RecordOf<TrendConfig>& json_record(std::type_identity<TrendConfig>) {
  static const auto r = Record::of<TrendConfig>("TrendConfig",
                                                {
                                                    field<&TrendConfig::title>("title"),
                                                    field<&TrendConfig::series>("series"),
                                                })
                            .positional();
  return r;
}

// `columns` stands before `rows` in the array form as well. Swapping the two lines would leave the
// object form readable but make stored arrays put each list into the other's place.
const json::RecordOf<TableConfig>& json_record(std::type_identity<TableConfig>) {
  static const auto r = Record::of<TableConfig>("TableConfig",
                                                {
                                                    field<&TableConfig::title>("title"),
                                                    field<&TableConfig::columns>("columns"),
                                                    field<&TableConfig::rows>("rows"),
                                                })
                            .positional();
  return r;
}

// Slots are name, status, duration. Panels holds these steps under `batch_steps`, and drops that
// key when there are none.
const json::RecordOf<BatchStep>& json_record(std::type_identity<BatchStep>) {
  static const auto r = Record::of<BatchStep>("BatchStep",
                                              {
                                                  field<&BatchStep::name>("name"),
                                                  field<&BatchStep::status>("status"),
                                                  field<&BatchStep::duration>("duration"),
                                              })
                            .positional();
  return r;
}

// `ok` is the fifth and last slot, after `code`, `label`, `limit` and `ref`; a field added before
// it would shift it in stored arrays.
const json::RecordOf<CcpCheck>& json_record(std::type_identity<CcpCheck>) {
  static const auto r = Record::of<CcpCheck>("CcpCheck",
                                             {
                                                 field<&CcpCheck::code>("code"),
                                                 field<&CcpCheck::label>("label"),
                                                 field<&CcpCheck::limit>("limit"),
                                                 field<&CcpCheck::ref>("ref"),
                                                 field<&CcpCheck::ok>("ok"),
                                             })
                            .positional();
  return r;
}

// The last two lists are written only when they have entries: a panel set with one batch step and
// no checks gets `batch_steps` but no `ccp_checks` key. A reader of the output must therefore take
// a missing key as an empty list. The plain fields above them don't have this rule.
const json::RecordOf<Panels>& json_record(std::type_identity<Panels>) {
  static const auto r = Record::of<Panels>("Panels",
                                           {
                                               field<&Panels::default_selected_unit>("default_selected_unit"),
                                               field<&Panels::kpis>("kpis"),
                                               field<&Panels::trend>("trend"),
                                               field<&Panels::table>("table"),
                                               unless_empty<&Panels::batch_steps>("batch_steps"),
                                               unless_empty<&Panels::ccp_checks>("ccp_checks"),
                                           })
                            .keep_extra<&Panels::extra>();
  return r;
}

// Neither key is required, so an empty object reads as a hero without settings of its own;
// undeclared keys are kept in HeroConfig::extra.
const json::RecordOf<HeroConfig>& json_record(std::type_identity<HeroConfig>) {
  static const auto r = Record::of<HeroConfig>("HeroConfig",
                                               {
                                                   field<&HeroConfig::image>("image"),
                                                   field<&HeroConfig::bg>("bg"),
                                               })
                            .keep_extra<&HeroConfig::extra>();
  return r;
}

// The root of the document, through which the records above are reached. Only `id`, `title` and
// `archetype` are required, so a screen with just these three keys reads. `subtitle` is optional
// here but required in ScreenSummary, which screen_summary fills in either case. The order of
// `units` and `links` is part of the content, since it fixes the order of the flat point list.
// Undeclared top-level keys go to Screen::extra, apart from the `extra` of each nested record.
const json::RecordOf<Screen>& json_record(std::type_identity<Screen>) {
  static const auto r = Record::of<Screen>("Screen",
                                           {
                                               field<&Screen::schema>("schema"),
                                               required<&Screen::id>("id"),
                                               required<&Screen::title>("title"),
                                               field<&Screen::subtitle>("subtitle"),
                                               required<&Screen::archetype>("archetype"),
                                               field<&Screen::canvas>("canvas"),
                                               field<&Screen::scope>("scope"),
                                               field<&Screen::assumptions>("assumptions"),
                                               field<&Screen::questions>("questions"),
                                               field<&Screen::zones>("zones"),
                                               field<&Screen::units>("units"),
                                               field<&Screen::groups>("groups"),
                                               field<&Screen::links>("links"),
                                               field<&Screen::panels>("panels"),
                                               field<&Screen::hero>("hero"),
                                               field<&Screen::parent_screen_id>("parent_screen_id"),
                                           })
                            .keep_extra<&Screen::extra>();
  return r;
}

}  // namespace vexa::model
