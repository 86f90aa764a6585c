#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"

// The description of a channel protocol: its connection parameters, the data
// types it delivers and the rule for tag addresses. Driver plug-ins declare
// one in their manifest; the simulation and the gateway have built-in ones.
// Plain values; any thread.
namespace vexa::model {

enum class ParamType : std::uint8_t { kString, kInt, kBool, kEnum };
inline constexpr std::string_view kParamTypeWords[] = {"string", "int", "bool", "enum"};
inline std::span<const std::string_view> json_words(std::type_identity<ParamType>) { return kParamTypeWords; }

// One connection parameter, kept in the channel's `params` under `key`.
struct ProtocolParamSpec {
  std::string key;
  std::string label;
  ParamType type = ParamType::kString;
  bool required = false;
  std::optional<json::Value> default_value;  // "default"; null reads as absent
  std::vector<std::string> values;           // the choices of an enum; empty: any text
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  std::string hint;
  // A password, token or key: views of the channel show "***" in its place.
  bool secret = false;

  friend bool operator==(const ProtocolParamSpec&, const ProtocolParamSpec&) = default;
};

// One address area: its code, then the offset digits and, where allowed,
// "." and a bit number.
struct AddressAreaSpec {
  std::string code;
  std::string label;
  std::vector<TagDataType> allowed_types;  // empty: all
  std::optional<std::uint64_t> min_offset;
  std::optional<std::uint64_t> max_offset;
  bool allow_bit = false;
  std::optional<std::uint8_t> max_bit;

  friend bool operator==(const AddressAreaSpec&, const AddressAreaSpec&) = default;
};

// The rule for tag addresses; `pattern` and `step_by_type` are shown to
// people only, never checked.
struct AddressRuleSpec {
  std::string pattern;
  std::string hint;
  std::vector<AddressAreaSpec> areas;
  std::map<std::string, std::uint32_t> step_by_type;
  bool required = false;

  friend bool operator==(const AddressRuleSpec&, const AddressRuleSpec&) = default;
};

struct ProtocolMeta {
  std::string protocol;
  std::string display_name;
  std::string description;
  std::vector<ProtocolParamSpec> conn_params;
  std::vector<TagDataType> data_types;          // empty: no restriction
  std::optional<AddressRuleSpec> address_rule;  // absent: addresses are not checked
  bool supports_browse = false;

  friend bool operator==(const ProtocolMeta&, const ProtocolMeta&) = default;
};

// The driver a plug-in declares: its protocol word, the names of its probe,
// read and (optional) browse tools, and the protocol's description.
struct DriverSpec {
  std::string protocol;
  std::string probe;
  std::string read;
  std::optional<std::string> browse;
  ProtocolMeta protocol_meta;

  friend bool operator==(const DriverSpec&, const DriverSpec&) = default;
};

// Read from objects or positionally from arrays; written with the keys in
// declared order, absent optional members left out. Undeclared keys are
// skipped, except in DriverSpec, which refuses them ("unknown field `k`,
// expected one of `protocol`, ...").
const json::RecordOf<ProtocolParamSpec>& json_record(std::type_identity<ProtocolParamSpec>);
const json::RecordOf<AddressAreaSpec>& json_record(std::type_identity<AddressAreaSpec>);
const json::RecordOf<AddressRuleSpec>& json_record(std::type_identity<AddressRuleSpec>);
const json::RecordOf<ProtocolMeta>& json_record(std::type_identity<ProtocolMeta>);
const json::RecordOf<DriverSpec>& json_record(std::type_identity<DriverSpec>);

// The parameter type named exactly `word`; another word fails with
// "unknown variant `w`, expected one of `string`, `int`, `bool`, `enum`".
// (The data types have data_type_from_str() of tag_def.hpp.)
Result<ParamType> param_type_from_str(std::string_view word);

// The example gateway address of the built-in gateway description.
inline constexpr std::string_view kExampleGatewayUrl = "http://192.168.1.100:8080";

// The keys of the connection parameters of `meta` marked secret.
std::vector<std::string> secret_param_keys(const ProtocolMeta& meta);

// Fresh copies of the two built-in descriptions.
ProtocolMeta sim_protocol_meta();
ProtocolMeta gateway_protocol_meta();

// How an absent `address_rule` is written: as null (the protocol catalogue)
// or not at all (a plug-in's validation report).
enum class AbsentRule : std::uint8_t { kNull, kLeftOut };

// Writes the members of `meta` from "protocol" to "supports_browse" into the
// object `sink` is writing, in the catalogue's form: empty lists, hints and
// unset bounds left out, `address_rule` null when absent unless `absent`
// leaves it out.
void write_protocol_meta_members(json::Sink& sink, const ProtocolMeta& meta, AbsentRule absent = AbsentRule::kNull);

}  // namespace vexa::model
