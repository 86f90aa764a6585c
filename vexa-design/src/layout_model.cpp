// JSON declarations of the layout records; the order of the fields is the
// order in which the compact form writes them.

#include "vexa-design/src/layout_model.hpp"

#include <cmath>

#include "vexa-core/src/number_format.hpp"

namespace vexa::design::layout {
namespace {

using json::field;
using json::Record;

// Writes one member into an object the caller has already opened. T picks the codec, so the same
// helper serves a list of nodes and a single Rect.
template <typename T>
void write_field(json::Sink& sink, std::string_view key, const T& value) {
  sink.key(key);
  json::Codec<T>::write(sink, value);
}

}  // namespace

// Scales by ten, rounds to a whole number and scales back: 12.25 becomes 122.5, then 123, then
// 12.3. A small negative value such as -0.04 comes out as negative zero, which still compares
// equal to 0.
double r1(double v) { return std::round(v * 10) / 10; }

// Hands the four numbers over as stored; geometry_check quotes the text in its error for a card
// outside the stage.
std::string rect_text(const Rect& r) { return core::format_rect(r.x, r.y, r.w, r.h); }

// left and top are taken over as they are because a stored rectangle has already been through r1;
// an unrounded one would carry its extra decimals into them. The other ports are sums and are
// rounded again. The portal hub at 606, 232 with size 296 x 224 gives right 902, bottom 456, cx
// 754 and cy 344.
NodePorts ports_of(const Rect& r) {
  return NodePorts{
      .left = r.x,
      .right = r1(r.x + r.w),
      .cx = r1(r.x + r.w / 2),
      .cy = r1(r.y + r.h / 2),
      .top = r.y,
      .bottom = r1(r.y + r.h),
  };
}

// The json:: qualifier is needed: a plain to_value here would find this member function, which
// takes no argument. The keys come out as edge_count, errors, node_count, ok, warnings, unlike the
// declared order of the compact form.
json::Value GeometryReport::to_value() const { return json::to_value(*this); }

// Writes the geometry member as it finds it. The fleet and portal layouts leave the default report
// there, which reads ok with zero counts, so the result of geometry_check has to be stored before
// this call if it is to reach the reader.
std::string to_compact_json(const ScreenLayout& layout) { return json::to_compact(layout, core::NumberForm::kApi); }

// The key is spelled both here and in the ScreenLayout record; a rename has to change both, or the
// part written alone no longer matches the whole.
void serialize_nodes_field_api(json::Sink& sink, const std::vector<LayoutNode>& nodes) {
  write_field(sink, "nodes", nodes);
}
// Edges go through the LayoutEdge record, so a change to that field list shows up here as well.
void serialize_edges_field_api(json::Sink& sink, const std::vector<LayoutEdge>& edges) {
  write_field(sink, "edges", edges);
}
// There is no test for an empty list: the key is written in any case.
void serialize_terminals_field_api(json::Sink& sink, const std::vector<LayoutTerminal>& terminals) {
  write_field(sink, "terminals", terminals);
}
void serialize_busbars_field_api(json::Sink& sink, const std::vector<LayoutBusbar>& busbars) {
  write_field(sink, "busbars", busbars);
}
// The key rect belongs to zones, groups, members and nodes and not to the top level, so the object
// open in the sink must be one of those.
void serialize_rect_field_api(json::Sink& sink, const Rect& rect) { write_field(sink, "rect", rect); }
// Keeps the declared field order of the record, not the byte order of to_value().
void serialize_geometry_field_api(json::Sink& sink, const GeometryReport& geometry) {
  write_field(sink, "geometry", geometry);
}

// The empty type_identity argument only selects the overload for a type. The record is a
// function-local static: it is built once on the first call, even when threads arrive together,
// and the returned reference stays valid until the program ends. The record functions below work
// the same way.
const json::RecordOf<Rect>& json_record(std::type_identity<Rect>) {
  // Each entry ties a member pointer to a key, so a C++ member can be renamed without changing the
  // JSON as long as the string stays.
  static const auto r = Record::of<Rect>("Rect", {
                                                     field<&Rect::x>("x"),
                                                     field<&Rect::y>("y"),
                                                     field<&Rect::w>("w"),
                                                     field<&Rect::h>("h"),
                                                 });
  return r;
}

// The stage size travels with each layout, so a reader can scale the drawing without knowing the
// default size.
const json::RecordOf<LayoutStage>& json_record(std::type_identity<LayoutStage>) {
  static const auto r = Record::of<LayoutStage>("LayoutStage", {
                                                                   field<&LayoutStage::width>("width"),
                                                                   field<&LayoutStage::height>("height"),
                                                               });
  return r;
}

// A count of 0 is a set value and differs from an absent one: an empty portal side still carries
// its 0.
const json::RecordOf<LayoutZone>& json_record(std::type_identity<LayoutZone>) {
  static const auto r = Record::of<LayoutZone>("LayoutZone", {
                                                                 field<&LayoutZone::id>("id"),
                                                                 field<&LayoutZone::name>("name"),
                                                                 field<&LayoutZone::rect>("rect"),
                                                                 field<&LayoutZone::count>("count"),
                                                             });
  return r;
}

// Holds just an id and a frame position; the unit data of a card is carried by LayoutNode, not
// here.
const json::RecordOf<LayoutMember>& json_record(std::type_identity<LayoutMember>) {
  static const auto r = Record::of<LayoutMember>("LayoutMember", {
                                                                     field<&LayoutMember::id>("id"),
                                                                     field<&LayoutMember::rect>("rect"),
                                                                 });
  return r;
}

// The member rectangles are nested in the group, so the frame and its contents arrive together.
// The fleet and portal layouts leave the list of groups empty.
const json::RecordOf<LayoutGroup>& json_record(std::type_identity<LayoutGroup>) {
  static const auto r = Record::of<LayoutGroup>("LayoutGroup", {
                                                                   field<&LayoutGroup::id>("id"),
                                                                   field<&LayoutGroup::kind>("kind"),
                                                                   field<&LayoutGroup::note>("note"),
                                                                   field<&LayoutGroup::rect>("rect"),
                                                                   field<&LayoutGroup::in_header_x>("in_header_x"),
                                                                   field<&LayoutGroup::out_header_x>("out_header_x"),
                                                                   field<&LayoutGroup::members>("members"),
                                                               });
  return r;
}

// A bar is given by its two end points instead of a Rect, and geometry_check does not look at it.
const json::RecordOf<LayoutBusbar>& json_record(std::type_identity<LayoutBusbar>) {
  static const auto r = Record::of<LayoutBusbar>("LayoutBusbar", {
                                                                     field<&LayoutBusbar::id>("id"),
                                                                     field<&LayoutBusbar::label>("label"),
                                                                     field<&LayoutBusbar::kind>("kind"),
                                                                     field<&LayoutBusbar::color>("color"),
                                                                     field<&LayoutBusbar::x1>("x1"),
                                                                     field<&LayoutBusbar::y1>("y1"),
                                                                     field<&LayoutBusbar::x2>("x2"),
                                                                     field<&LayoutBusbar::y2>("y2"),
                                                                 });
  return r;
}

// The whole unit is nested in the node, so a card can be drawn without a lookup in the screen
// document. In the fleet and portal layouts id repeats the id of that unit.
const json::RecordOf<LayoutNode>& json_record(std::type_identity<LayoutNode>) {
  static const auto r = Record::of<LayoutNode>("LayoutNode", {
                                                                 field<&LayoutNode::id>("id"),
                                                                 field<&LayoutNode::unit>("unit"),
                                                                 field<&LayoutNode::style>("style"),
                                                                 field<&LayoutNode::rect>("rect"),
                                                             });
  return r;
}

// from and to keep the ends as the link wrote them, even where an AliasTable leads the line to
// another node, so points_xy may end at a card other than the one named.
const json::RecordOf<LayoutEdge>& json_record(std::type_identity<LayoutEdge>) {
  static const auto r = Record::of<LayoutEdge>("LayoutEdge", {
                                                                 field<&LayoutEdge::id>("id"),
                                                                 field<&LayoutEdge::from>("from"),
                                                                 field<&LayoutEdge::to>("to"),
                                                                 field<&LayoutEdge::medium>("medium"),
                                                                 field<&LayoutEdge::kind>("kind"),
                                                                 field<&LayoutEdge::color>("color"),
                                                                 field<&LayoutEdge::label>("label"),
                                                                 field<&LayoutEdge::bidirectional>("bidirectional"),
                                                                 field<&LayoutEdge::voltage_kv>("voltage_kv"),
                                                                 field<&LayoutEdge::points_xy>("points_xy"),
                                                                 field<&LayoutEdge::data_points>("data_points"),
                                                             });
  return r;
}

// x and y describe a point without a size; terminals take no part in the bounds and overlap
// checks.
const json::RecordOf<LayoutTerminal>& json_record(std::type_identity<LayoutTerminal>) {
  static const auto r = Record::of<LayoutTerminal>("LayoutTerminal", {
                                                                         field<&LayoutTerminal::id>("id"),
                                                                         field<&LayoutTerminal::side>("side"),
                                                                         field<&LayoutTerminal::label>("label"),
                                                                         field<&LayoutTerminal::x>("x"),
                                                                         field<&LayoutTerminal::y>("y"),
                                                                         field<&LayoutTerminal::color>("color"),
                                                                     });
  return r;
}

// Serves both the compact layout, nested under geometry, and to_value(). Within errors, the cards
// outside the stage come before the overlapping pairs, because geometry_check runs its loops in
// that order.
const json::RecordOf<GeometryReport>& json_record(std::type_identity<GeometryReport>) {
  static const auto r =
      Record::of<GeometryReport>("GeometryReport", {
                                                       field<&GeometryReport::ok>("ok"),
                                                       field<&GeometryReport::node_count>("node_count"),
                                                       field<&GeometryReport::edge_count>("edge_count"),
                                                       field<&GeometryReport::errors>("errors"),
                                                       field<&GeometryReport::warnings>("warnings"),
                                                   });
  return r;
}

// Top of the record tree: the other layout records are reached from here. A struct member left out
// of this list would still count in operator== but would not be written, and moving an entry
// changes the text the renderer receives.
const json::RecordOf<ScreenLayout>& json_record(std::type_identity<ScreenLayout>) {
  static const auto r =
      Record::of<ScreenLayout>("ScreenLayout", {
                                                   field<&ScreenLayout::archetype>("archetype"),
                                                   field<&ScreenLayout::stage>("stage"),
                                                   field<&ScreenLayout::zones>("zones"),
                                                   field<&ScreenLayout::groups>("groups"),
                                                   field<&ScreenLayout::busbars>("busbars"),
                                                   field<&ScreenLayout::nodes>("nodes"),
                                                   field<&ScreenLayout::edges>("edges"),
                                                   field<&ScreenLayout::terminals>("terminals"),
                                                   field<&ScreenLayout::fallback_note>("fallback_note"),
                                                   field<&ScreenLayout::geometry>("geometry"),
                                               });
  return r;
}

}  // namespace vexa::design::layout
