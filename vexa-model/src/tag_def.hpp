#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/point_value.hpp"

namespace vexa::model {

// Where a tag's value comes from. TagDataType, TagAccess and CollectMode,
// shared with the screen and channel models, are declared beside PointValue
// and in enum_words.hpp.
enum class TagKind : std::uint8_t { kIo, kInternal, kCalc, kSystem };

inline constexpr std::string_view kTagKindWords[] = {"io", "internal", "calc", "system"};
inline std::span<const std::string_view> json_words(std::type_identity<TagKind>) { return kTagKindWords; }

// The start of the name of every system tag (System_CpuUsage): names that
// only the runtime makes.
inline constexpr std::string_view kSystemTagPrefix = "System_";

// A new text "默认分组", the group of a tag read without one.
std::string default_tag_group();

// One tag of the project's tag table, a plain value. Members stand in
// declared order, which is the order of the positional JSON form and of the
// keys in tags.json. Reading checks only the form of each value; the rules on
// the values are table_io::validate_tag_def's (vexa-tags).
struct TagDef {
  std::string name;
  std::string desc;
  std::string group = default_tag_group();
  TagKind kind = TagKind::kIo;
  TagDataType data_type = TagDataType::kFloat;
  TagAccess access = TagAccess::kReadOnly;
  std::string unit;
  std::optional<double> lo;
  std::optional<double> hi;
  std::optional<double> sp;
  double scale = 1.0;
  double offset = 0.0;
  std::optional<std::uint8_t> decimals;
  std::string channel_id;
  std::string device;
  std::string address;
  std::uint64_t poll_interval_ms = 1000;
  CollectMode collect_mode = CollectMode::kAuto;
  std::string expression;
  std::optional<PointValue> initial_value;

  friend bool operator==(const TagDef&, const TagDef&) = default;

  // One tag from a request body (raw bytes); a failure names the path of
  // keys to the faulty value.
  static json::ReadResult<TagDef> deserialize_json_body(std::string_view bytes);

  // The tag list document tags.json, in the given order, without the final
  // line feed: pretty JSON, two-space steps, absent optional members left out.
  static std::string write_pretty_list(std::span<const TagDef> tags);
  // The document from text already known to be UTF-8, tags in document order.
  static json::ReadResult<std::vector<TagDef>> deserialize_json_slice(std::string_view text);
  // The document from raw bytes; every string must be valid UTF-8.
  static json::ReadResult<std::vector<TagDef>> deserialize_json_reader(std::string_view bytes);

  // The member `tags` of a change plan (an already parsed value): an array
  // of tags read in order, stopping at the first that fails. The message
  // names the problem without position or path; a key that the parsed value
  // held twice has counted once already, with its last value.
  static Result<std::vector<TagDef>> deserialize_content(const json::Value& tags);
};

// The JSON declaration of TagDef: object or positional form, `name` required.
const json::RecordOf<TagDef>& json_record(std::type_identity<TagDef>);

// Write the key `kind`, respectively `data_type`, and the word.
void write_tag_kind_field(json::Sink& sink, TagKind kind);
void write_data_type_field(json::Sink& sink, TagDataType type);
// Writes `key` and an array of the data types' words, in list order.
void write_data_type_list_field(json::Sink& sink, std::string_view key, std::span<const TagDataType> types);

// The value of an enumeration word (exact match); another word fails with
// "unknown variant `w`, expected ..." listing the words in declared order.
Result<TagKind> tag_kind_from_str(std::string_view word);
Result<TagDataType> data_type_from_str(std::string_view word);
Result<TagAccess> access_from_str(std::string_view word);
Result<CollectMode> collect_mode_from_str(std::string_view word);

}  // namespace vexa::model
