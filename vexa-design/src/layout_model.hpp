#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"

// The laid-out form of a screen document: positioned cards, routed links,
// frames, bars and boundary terminals on a fixed stage, and the geometry
// report. The browser draws a screen from this structure alone; its compact
// JSON (members in declared order) is the contract with the renderer.
//
// Coordinates are pixels on the stage, origin top left, y downwards. Every
// position or size a layout stores is taken to one decimal with r1().
namespace vexa::design::layout {

namespace json = core::json;

inline constexpr double kStageWidth = 1508;
inline constexpr double kStageHeight = 652;

// v to one decimal place, halves away from zero.
double r1(double v);

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// "Rect { x: 40.0, y: -0.1, w: 180.0, h: 72.0 }".
std::string rect_text(const Rect& r);

struct LayoutStage {
  double width = kStageWidth;
  double height = kStageHeight;
  friend bool operator==(const LayoutStage&, const LayoutStage&) = default;
};

// A framed area or band of the drawing.
struct LayoutZone {
  std::string id;
  std::string name;
  Rect rect;
  std::optional<std::uint32_t> count;  // cards in the zone; written only when set
  friend bool operator==(const LayoutZone&, const LayoutZone&) = default;
};

struct LayoutMember {
  std::string id;
  Rect rect;
  friend bool operator==(const LayoutMember&, const LayoutMember&) = default;
};

// A frame around the member cards of one group.
struct LayoutGroup {
  std::string id;
  std::string kind;
  std::string note;
  Rect rect;
  double in_header_x = 0;
  double out_header_x = 0;
  std::vector<LayoutMember> members;
  friend bool operator==(const LayoutGroup&, const LayoutGroup&) = default;
};

// A straight bar: busbar, axis or header.
struct LayoutBusbar {
  std::string id;
  std::string label;
  std::string kind;
  std::string color;
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  friend bool operator==(const LayoutBusbar&, const LayoutBusbar&) = default;
};

// One placed card and a full copy of the unit it shows.
struct LayoutNode {
  std::string id;
  model::Unit unit;
  std::string style;
  Rect rect;
  friend bool operator==(const LayoutNode&, const LayoutNode&) = default;
};

// One routed link: "e_" and the link's index; ends as the link wrote them.
struct LayoutEdge {
  std::string id;
  std::string from;
  std::string to;
  std::string medium;
  std::string kind;
  std::string color;
  std::string label;
  bool bidirectional = false;
  std::optional<double> voltage_kv;
  std::vector<model::XyPair> points_xy;  // 2 to 4 points
  std::vector<model::PointDef> data_points;
  friend bool operator==(const LayoutEdge&, const LayoutEdge&) = default;
};

// Where a link enters ("in") or leaves ("out") the drawing.
struct LayoutTerminal {
  std::string id;
  std::string side;
  std::string label;
  double x = 0;
  double y = 0;
  std::string color;
  friend bool operator==(const LayoutTerminal&, const LayoutTerminal&) = default;
};

// Whether the cards fit the stage, are large enough and do not overlap.
struct GeometryReport {
  bool ok = true;  // errors is empty
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  friend bool operator==(const GeometryReport&, const GeometryReport&) = default;

  // The generic value form: keys in byte order, as every json::Value object.
  json::Value to_value() const;
};

struct ScreenLayout {
  std::string archetype;
  LayoutStage stage;
  std::vector<LayoutZone> zones;
  std::vector<LayoutGroup> groups;
  std::vector<LayoutBusbar> busbars;
  std::vector<LayoutNode> nodes;  // placing order
  std::vector<LayoutEdge> edges;  // order of the document's links
  std::vector<LayoutTerminal> terminals;
  std::string fallback_note;
  GeometryReport geometry;
  friend bool operator==(const ScreenLayout&, const ScreenLayout&) = default;
};

// The anchors of one card that edge routing reads, each r1-rounded.
struct NodePorts {
  double left = 0;    // x
  double right = 0;   // x + w
  double cx = 0;      // x + w / 2
  double cy = 0;      // y + h / 2
  double top = 0;     // y
  double bottom = 0;  // y + h
  friend bool operator==(const NodePorts&, const NodePorts&) = default;
};

// The ports of a stored card rectangle.
NodePorts ports_of(const Rect& r);

// Node id -> anchors; a later card under the same id replaces the earlier.
using PortTable = std::unordered_map<std::string, NodePorts>;
// Link end -> node id that the end is routed to.
using AliasTable = std::unordered_map<std::string, std::string>;

// The compact JSON of a layout as the screen detail answer carries it.
std::string to_compact_json(const ScreenLayout& layout);

// The members of the compact layout form, each written as its key and value
// into the object that `sink` is writing.
void serialize_nodes_field_api(json::Sink& sink, const std::vector<LayoutNode>& nodes);
void serialize_edges_field_api(json::Sink& sink, const std::vector<LayoutEdge>& edges);
void serialize_terminals_field_api(json::Sink& sink, const std::vector<LayoutTerminal>& terminals);
void serialize_busbars_field_api(json::Sink& sink, const std::vector<LayoutBusbar>& busbars);
void serialize_rect_field_api(json::Sink& sink, const Rect& rect);
void serialize_geometry_field_api(json::Sink& sink, const GeometryReport& geometry);

const json::RecordOf<Rect>& json_record(std::type_identity<Rect>);
const json::RecordOf<LayoutStage>& json_record(std::type_identity<LayoutStage>);
const json::RecordOf<LayoutZone>& json_record(std::type_identity<LayoutZone>);
const json::RecordOf<LayoutMember>& json_record(std::type_identity<LayoutMember>);
const json::RecordOf<LayoutGroup>& json_record(std::type_identity<LayoutGroup>);
const json::RecordOf<LayoutBusbar>& json_record(std::type_identity<LayoutBusbar>);
const json::RecordOf<LayoutNode>& json_record(std::type_identity<LayoutNode>);
const json::RecordOf<LayoutEdge>& json_record(std::type_identity<LayoutEdge>);
const json::RecordOf<LayoutTerminal>& json_record(std::type_identity<LayoutTerminal>);
const json::RecordOf<GeometryReport>& json_record(std::type_identity<GeometryReport>);
const json::RecordOf<ScreenLayout>& json_record(std::type_identity<ScreenLayout>);

}  // namespace vexa::design::layout
