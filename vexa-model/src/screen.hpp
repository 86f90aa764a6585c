#pragma once

#include "vexa-model/src/model_base.hpp"
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/point_value.hpp"

// The records of the screen document "orvanta/screen-v1": one process screen
// with its canvas, zones, units, groups, links, points, panels and hero.
// Plain values: a Screen owns everything in it and copies are deep; records
// refer to each other only by id texts, which nothing here resolves or checks.
//
// Every record has a JSON declaration (json_record below), so the document
// is read and written through the JSON toolkit in every form:
// json::to_pretty / to_file_text (screen files), json::to_compact (HTTP
// answers, stored plans) and json::to_value (tool results, patching). The
// writers put the named members in declared order, leave out absent optional
// members (and the empty lists the records name), write the `value` of a
// point as null when absent, then the entries of `extra` in byte order of the
// key. In the value form every object holds its keys in byte order instead.
namespace vexa::model {

inline constexpr std::string_view kScreenSchema = "orvanta/screen-v1";
inline constexpr std::uint32_t kDefaultCanvasWidth = 1920;
inline constexpr std::uint32_t kDefaultCanvasHeight = 1080;

// The defaults that readers put into members the input leaves out.
std::string default_theme();        // "dark"
std::string default_link_medium();  // "material"
std::string default_link_kind();    // "flow"
std::string default_unit_kind();    // "generic"
std::string default_unit_status();  // "run"

// An [x, y] position.
using XyPair = std::array<double, 2>;

// The drawing area in pixels and its colour theme; unknown keys are dropped.
// Also read from an array [width, height, theme].
struct Canvas {
  std::uint32_t width = kDefaultCanvasWidth;
  std::uint32_t height = kDefaultCanvasHeight;
  std::string theme = default_theme();
  friend bool operator==(const Canvas&, const Canvas&) = default;
};

Canvas default_canvas();

// One measuring point of a unit or a link.
struct PointDef {
  std::string id;                   // required
  std::string label;                // required
  std::optional<PointValue> value;  // written as null when absent
  std::string unit;
  std::optional<double> sp;
  std::optional<double> lo;
  std::optional<double> hi;
  std::string kind = "analog";
  std::optional<std::string> tag;
  TagAccess access = TagAccess::kReadOnly;
  json::Object extra;
  friend bool operator==(const PointDef&, const PointDef&) = default;
};

// A band or area of the drawing.
struct Zone {
  std::string id;    // required
  std::string name;  // required
  std::optional<std::string> lane;
  json::Object extra;
  friend bool operator==(const Zone&, const Zone&) = default;
};

// A set of units that belong together ("parallel", "train", "cell").
struct Group {
  std::string id;    // required
  std::string kind;  // required
  std::vector<std::string> members;
  std::optional<std::string> note;
  json::Object extra;
  friend bool operator==(const Group&, const Group&) = default;
};

// A connection from one unit to another along which a medium flows.
struct Link {
  std::string from;  // required
  std::string to;    // required
  std::string medium = default_link_medium();
  std::string kind = default_link_kind();
  std::string label;
  std::optional<double> voltage_kv;
  std::optional<std::string> direction;
  std::vector<PointDef> points;
  json::Object extra;
  friend bool operator==(const Link&, const Link&) = default;
};

// One piece of equipment. `status_map` is written only when not empty.
struct Unit {
  std::string id;    // required
  std::string name;  // required
  std::string kind = default_unit_kind();
  std::optional<std::string> code;
  std::optional<std::string> role;
  std::optional<std::string> zone;
  std::optional<std::string> lane;
  std::optional<std::int32_t> order;
  std::string status = default_unit_status();
  std::optional<std::string> status_tag;
  std::map<std::string, std::string> status_map;  // raw value text -> status word
  std::optional<std::string> phase;
  std::optional<std::string> verdict;
  std::optional<std::string> image;
  std::optional<std::string> target_screen_id;
  std::optional<double> voltage_kv;
  std::optional<XyPair> anchor;
  std::optional<XyPair> callout;
  std::vector<PointDef> points;
  json::Object extra;
  friend bool operator==(const Unit&, const Unit&) = default;
};

// The records inside `panels` keep no unknown keys and also read from an
// array of their members in declared order.
struct KpiItem {
  std::string label = {};
  std::optional<std::string> ref = {};
  std::optional<json::Value> value = {};  // kept as given; null reads as absent
  std::string unit = {};
  friend bool operator==(const KpiItem&, const KpiItem&) = default;
};

struct TrendConfig {
  std::string title;
  std::vector<std::string> series;
  friend bool operator==(const TrendConfig&, const TrendConfig&) = default;
};

struct TableConfig {
  std::string title;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  friend bool operator==(const TableConfig&, const TableConfig&) = default;
};

struct BatchStep {
  std::string name = {};
  std::string status = "pending";
  std::optional<std::string> duration = {};
  friend bool operator==(const BatchStep&, const BatchStep&) = default;
};

struct CcpCheck {
  std::string code = {};
  std::string label = {};
  std::string limit = {};
  std::optional<std::string> ref = {};
  bool ok = true;
  friend bool operator==(const CcpCheck&, const CcpCheck&) = default;
};

// The side panels; `batch_steps` and `ccp_checks` are written only when not
// empty, `kpis` always.
struct Panels {
  std::optional<std::string> default_selected_unit = {};
  std::vector<KpiItem> kpis = {};
  std::optional<TrendConfig> trend = {};
  std::optional<TableConfig> table = {};
  std::vector<BatchStep> batch_steps = {};
  std::vector<CcpCheck> ccp_checks = {};
  json::Object extra = {};
  friend bool operator==(const Panels&, const Panels&) = default;
};

// An optional picture of the screen.
struct HeroConfig {
  std::string image;
  std::optional<std::string> bg;
  json::Object extra;
  friend bool operator==(const HeroConfig&, const HeroConfig&) = default;
};

// One screen document. `schema` keeps whatever text was read; the document
// validation of the design engine judges it and every vocabulary word.
struct Screen {
  std::string schema = std::string(kScreenSchema);
  std::string id;     // required
  std::string title;  // required
  std::string subtitle;
  std::string archetype;  // required
  Canvas canvas;
  std::string scope;
  std::vector<std::string> assumptions;
  std::vector<json::Value> questions;
  std::vector<Zone> zones;
  std::vector<Unit> units;
  std::vector<Group> groups;
  std::vector<Link> links;
  Panels panels;
  std::optional<HeroConfig> hero;
  std::optional<std::string> parent_screen_id;
  json::Object extra;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// JSON declarations of the records (see json_record.hpp).
const json::RecordOf<Canvas>& json_record(std::type_identity<Canvas>);
const json::RecordOf<PointDef>& json_record(std::type_identity<PointDef>);
const json::RecordOf<Zone>& json_record(std::type_identity<Zone>);
const json::RecordOf<Group>& json_record(std::type_identity<Group>);
const json::RecordOf<Link>& json_record(std::type_identity<Link>);
const json::RecordOf<Unit>& json_record(std::type_identity<Unit>);
const json::RecordOf<KpiItem>& json_record(std::type_identity<KpiItem>);
const json::RecordOf<TrendConfig>& json_record(std::type_identity<TrendConfig>);
const json::RecordOf<TableConfig>& json_record(std::type_identity<TableConfig>);
const json::RecordOf<BatchStep>& json_record(std::type_identity<BatchStep>);
const json::RecordOf<CcpCheck>& json_record(std::type_identity<CcpCheck>);
const json::RecordOf<Panels>& json_record(std::type_identity<Panels>);
const json::RecordOf<HeroConfig>& json_record(std::type_identity<HeroConfig>);
const json::RecordOf<Screen>& json_record(std::type_identity<Screen>);

// The indented text of a document, two spaces a level, without a final line
// feed; the screen file is this text and one line feed (screen_file_text).
std::string serialize_screen_pretty(const Screen& screen);
std::string screen_file_text(const Screen& screen);

// The JSON value form of a document: every object sorted by key.
json::Value screen_to_value(const Screen& screen);

// Writes `key` and the points as an array of point objects; for answers
// that carry points under a key of their own (the edges of a laid-out screen).
void write_point_list_field(json::Sink& sink, std::string_view key, const std::vector<PointDef>& points);

// Writes the key `status_map` and the map as an object in byte order of the
// key, also when empty ({}); for records that carry the map always.
void write_status_map_field(json::Sink& sink, const std::map<std::string, std::string>& status_map);

}  // namespace vexa::model
