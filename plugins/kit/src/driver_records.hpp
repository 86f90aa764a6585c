#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The requests and answers of a driver plug-in's three tools, as the server
// sends and reads them: `probe` (does the device answer), `read` (current
// values of a list of tags) and `browse` (the device's points). Readers and
// writers are vexa-core's record codecs: json::read_value<ReadRequest>(args),
// json::to_compact(answer). Unknown members are skipped, except that the
// browse request keeps them for the driver's own arguments.
namespace vexa::driver_kit {

namespace json = core::json;

// The data type of a tag, by the server's words "float", "int", "bool",
// "string".
enum class DataType : std::uint8_t { kFloat, kInt, kBool, kString };
std::span<const std::string_view> json_words(std::type_identity<DataType>);

// The quality of one sample, by the words the server reads.
enum class Quality : std::uint8_t { kGood, kBad, kUncertain, kNotExist, kNotFormat, kDeviceDisconnect, kNotInited };
std::span<const std::string_view> json_words(std::type_identity<Quality>);

// One tag of a read: its name, its address (trimmed; empty when the server
// has no definition of the name) and its data type ("float" when it has none).
struct ReadTag {
  std::string name;
  std::string address;
  DataType data_type = DataType::kFloat;
};
const json::RecordOf<ReadTag>& json_record(std::type_identity<ReadTag>);

// The arguments of `read`: the channel's connection parameters as stored
// (any JSON value) and the tags in the caller's order.
struct ReadRequest {
  json::Value params;
  std::vector<ReadTag> tags;
};
const json::RecordOf<ReadRequest>& json_record(std::type_identity<ReadRequest>);

// The arguments of `probe`.
struct ProbeRequest {
  json::Value params;
};
const json::RecordOf<ProbeRequest>& json_record(std::type_identity<ProbeRequest>);

// The arguments of `browse`; members other than "params" are the driver's
// own (a scan range, say), kept in `extra`.
struct BrowseRequest {
  json::Value params;
  json::Object extra;
};
const json::RecordOf<BrowseRequest>& json_record(std::type_identity<BrowseRequest>);

// One tag's sample. The server takes `value` only with quality good;
// `error` is the reason of a bad quality in words for people (the server
// passes it on to whoever reads the tool's answer).
struct Sample {
  std::optional<json::Value> value;
  Quality quality = Quality::kBad;
  std::optional<std::string> updated_at;
  std::optional<std::string> error;
};
const json::RecordOf<Sample>& json_record(std::type_identity<Sample>);

// The answer of `read`: `online` false (with `error`) says the device could
// not be reached at all; `samples` maps every requested tag name to its sample.
struct ReadAnswer {
  std::optional<bool> online;
  std::optional<std::string> error;
  std::map<std::string, Sample> samples;
};
const json::RecordOf<ReadAnswer>& json_record(std::type_identity<ReadAnswer>);

// The answer of `probe`. `detail` is the text shown beside the state; the
// driver's own members (a unit id, say) go in `extra`.
struct ProbeAnswer {
  bool online = false;
  std::optional<std::string> version;
  std::optional<std::string> time;
  std::optional<std::string> detail;
  json::Object extra;
};
const json::RecordOf<ProbeAnswer>& json_record(std::type_identity<ProbeAnswer>);

// One point of a browse, the eight texts the server takes over into a tag.
struct PointInfo {
  std::string tag;
  std::string device;
  std::string protocol;
  std::string address;
  std::string desc;
  std::string data_type;
  std::string unit;
  std::string source;
};
const json::RecordOf<PointInfo>& json_record(std::type_identity<PointInfo>);

// The answer of `browse`: the points found, and the driver's own members
// (the areas it offers, say) in `extra`.
struct BrowseAnswer {
  std::vector<PointInfo> tags;
  json::Object extra;
};
const json::RecordOf<BrowseAnswer>& json_record(std::type_identity<BrowseAnswer>);

// JSON schemas of the three tools' arguments, for their ToolSpec.
// `browse_extra` adds the driver's own browse arguments ("properties" of
// the schema, by name).
json::Value read_schema();
json::Value probe_schema();
json::Value browse_schema(json::Object browse_extra = {});

}  // namespace vexa::driver_kit
