/*
 * Declares how protocol descriptions are read from JSON, writes them out in the catalogue's form,
 * and builds the two built-in descriptions. Reading goes through the json_record declarations, one
 * per type, with nested types using their own. write_protocol_meta_members takes a separate path:
 * it calls the sink directly through write_param, write_rule, write_area and write_types. A member
 * added to one of these types therefore has to be added both to its record and to its writer, or
 * it will be read but not shown in the catalogue.
 */
#include "vexa-model/src/protocol_meta.hpp"

#include <string>

#include "vexa-core/src/json_codec.hpp"

namespace vexa::model {
namespace {

using json::field;
using json::Record;
using json::required;

// A non-empty list restricts: check_address refuses a data type that is not in it. A type added to
// TagDataType must be added here too before tags of the built-in protocols can use it.
std::vector<TagDataType> all_data_types() {
  return {TagDataType::kFloat, TagDataType::kInt, TagDataType::kBool, TagDataType::kString};
}

// Leaves `areas` empty and `required` false, so check_address accepts an empty address and any
// other without inner white space. The hint is then only text to show.
AddressRuleSpec free_rule(std::string hint) {
  AddressRuleSpec rule;
  rule.hint = std::move(hint);
  return rule;
}

void write_types(json::Sink& sink, std::string_view key, const std::vector<TagDataType>& types) {
  sink.key(key);
  sink.begin_array();
  // The enum value is the index into the word table, so both must keep the same order.
  for (TagDataType t : types) sink.string(kTagDataTypeWords[static_cast<std::size_t>(t)]);
  sink.end_array();
}

void write_param(json::Sink& sink, const ProtocolParamSpec& p) {
  sink.begin_object();
  sink.key("key");
  sink.string(p.key);
  sink.key("label");
  sink.string(p.label);
  sink.key("type");
  sink.string(kParamTypeWords[static_cast<std::size_t>(p.type)]);
  sink.key("required");
  sink.boolean(p.required);
  // Optional members are written only when they carry something, whereas `key`, `label`, `type`
  // and `required` always appear. A bound of 0 is still written, because the test is whether the
  // optional is set, not its value.
  if (p.default_value) {
    sink.key("default");
    sink.value(*p.default_value);
  }
  if (!p.values.empty()) {
    sink.key("values");
    sink.begin_array();
    for (const std::string& v : p.values) sink.string(v);
    sink.end_array();
  }
  if (p.min) {
    sink.key("min");
    sink.integer(*p.min);
  }
  if (p.max) {
    sink.key("max");
    sink.integer(*p.max);
  }
  if (!p.hint.empty()) {
    sink.key("hint");
    sink.string(p.hint);
  }
  // Written only when true, so a reader must take a missing `secret` as false, as the field's
  // default does.
  if (p.secret) {
    sink.key("secret");
    sink.boolean(true);
  }
  sink.end_object();
}

void write_area(json::Sink& sink, const AddressAreaSpec& a) {
  sink.begin_object();
  sink.key("code");
  sink.string(a.code);
  sink.key("label");
  sink.string(a.label);
  if (!a.allowed_types.empty()) write_types(sink, "allowed_types", a.allowed_types);
  if (a.min_offset) {
    sink.key("min_offset");
    sink.integer(*a.min_offset);
  }
  if (a.max_offset) {
    sink.key("max_offset");
    sink.integer(*a.max_offset);
  }
  sink.key("allow_bit");
  sink.boolean(a.allow_bit);
  if (a.max_bit) {
    sink.key("max_bit");
    // Widened because uint8_t is normally a character type; the number itself is unchanged.
    sink.integer(static_cast<unsigned>(*a.max_bit));
  }
  sink.end_object();
}

void write_rule(json::Sink& sink, const AddressRuleSpec& rule) {
  sink.begin_object();
  // `pattern` and `hint` are written even when empty, unlike the hint of a parameter in
  // write_param.
  sink.key("pattern");
  sink.string(rule.pattern);
  sink.key("hint");
  sink.string(rule.hint);
  if (!rule.areas.empty()) {
    sink.key("areas");
    sink.begin_array();
    for (const AddressAreaSpec& a : rule.areas) write_area(sink, a);
    sink.end_array();
  }
  if (!rule.step_by_type.empty()) {
    sink.key("step_by_type");
    sink.begin_object();
    // The map iterates in byte order of its keys, so the output order does not depend on how the
    // steps were inserted: "bool" comes before "int".
    for (const auto& [word, step] : rule.step_by_type) {
      sink.key(word);
      sink.integer(step);
    }
    sink.end_object();
  }
  sink.key("required");
  sink.boolean(rule.required);
  sink.end_object();
}

}  // namespace

const json::RecordOf<ProtocolParamSpec>& json_record(std::type_identity<ProtocolParamSpec>) {
  // Built once on the first call, which C++ makes safe between threads, and then shared by
  // reference. The list order is also the order of array elements in the positional form, so
  // moving or inserting an entry changes what existing arrays mean. The other records below work
  // the same way.
  static const auto r = Record::of<ProtocolParamSpec>("ProtocolParamSpec",
                                                      {
                                                          required<&ProtocolParamSpec::key>("key"),
                                                          required<&ProtocolParamSpec::label>("label"),
                                                          field<&ProtocolParamSpec::type>("type"),
                                                          field<&ProtocolParamSpec::required>("required"),
                                                          field<&ProtocolParamSpec::default_value>("default"),
                                                          field<&ProtocolParamSpec::values>("values"),
                                                          field<&ProtocolParamSpec::min>("min"),
                                                          field<&ProtocolParamSpec::max>("max"),
                                                          field<&ProtocolParamSpec::hint>("hint"),
                                                          field<&ProtocolParamSpec::secret>("secret"),
                                                      })
                            .positional();
  return r;
}

const json::RecordOf<AddressAreaSpec>& json_record(std::type_identity<AddressAreaSpec>) {
  // Left-out members loosen the area: without `allowed_types` every data type is accepted, and
  // without both offset bounds the offset is not checked. `allow_bit` is the exception, since its
  // default of false refuses bit addresses.
  static const auto r = Record::of<AddressAreaSpec>("AddressAreaSpec",
                                                    {
                                                        required<&AddressAreaSpec::code>("code"),
                                                        required<&AddressAreaSpec::label>("label"),
                                                        field<&AddressAreaSpec::allowed_types>("allowed_types"),
                                                        field<&AddressAreaSpec::min_offset>("min_offset"),
                                                        field<&AddressAreaSpec::max_offset>("max_offset"),
                                                        field<&AddressAreaSpec::allow_bit>("allow_bit"),
                                                        field<&AddressAreaSpec::max_bit>("max_bit"),
                                                    })
                            .positional();
  return r;
}

const json::RecordOf<AddressRuleSpec>& json_record(std::type_identity<AddressRuleSpec>) {
  // No member is required, so an empty object is a valid rule. It differs from an absent
  // `address_rule`: the empty rule still makes check_address refuse inner white space, while an
  // absent one skips every check except the data type.
  static const auto r = Record::of<AddressRuleSpec>("AddressRuleSpec",
                                                    {
                                                        field<&AddressRuleSpec::pattern>("pattern"),
                                                        field<&AddressRuleSpec::hint>("hint"),
                                                        field<&AddressRuleSpec::areas>("areas"),
                                                        field<&AddressRuleSpec::step_by_type>("step_by_type"),
                                                        field<&AddressRuleSpec::required>("required"),
                                                    })
                            .positional();
  return r;
}

const json::RecordOf<ProtocolMeta>& json_record(std::type_identity<ProtocolMeta>) {
  static const auto r = Record::of<ProtocolMeta>("ProtocolMeta",
                                                 {
                                                     required<&ProtocolMeta::protocol>("protocol"),
                                                     required<&ProtocolMeta::display_name>("display_name"),
                                                     field<&ProtocolMeta::description>("description"),
                                                     field<&ProtocolMeta::conn_params>("conn_params"),
                                                     field<&ProtocolMeta::data_types>("data_types"),
                                                     field<&ProtocolMeta::address_rule>("address_rule"),
                                                     field<&ProtocolMeta::supports_browse>("supports_browse"),
                                                 })
                            .positional();
  return r;
}

const json::RecordOf<DriverSpec>& json_record(std::type_identity<DriverSpec>) {
  // refuse_unknown covers this level only. Keys inside `protocol_meta` are read by the
  // ProtocolMeta record, which skips those it does not know. `browse` is the one member that may
  // be left out.
  static const auto r = Record::of<DriverSpec>("DriverSpec",
                                               {
                                                   required<&DriverSpec::protocol>("protocol"),
                                                   required<&DriverSpec::probe>("probe"),
                                                   required<&DriverSpec::read>("read"),
                                                   field<&DriverSpec::browse>("browse"),
                                                   required<&DriverSpec::protocol_meta>("protocol_meta"),
                                               })
                            .positional()
                            .refuse_unknown();
  return r;
}

// Keys come back in declaration order, and the result is empty when no parameter is secret. A
// parameter not marked `secret` in the description is not listed, whatever its key says.
std::vector<std::string> secret_param_keys(const ProtocolMeta& meta) {
  std::vector<std::string> keys;
  for (const ProtocolParamSpec& p : meta.conn_params) {
    if (p.secret) keys.push_back(p.key);
  }
  return keys;
}

Result<ParamType> param_type_from_str(std::string_view word) { return enum_from_word<ParamType>(word); }

ProtocolMeta sim_protocol_meta() {
  // `conn_params` stays empty, so check_conn_params finds no problem in any parameters, and
  // `supports_browse` keeps its default of false.
  ProtocolMeta m;
  m.protocol = "sim";
  m.display_name = "内置工业仿真";
  m.description = "无需外部设备即可按工艺物理规律生成实时值与趋势，适合建模演示与离线演练。";
  m.data_types = all_data_types();
  m.address_rule = free_rule("内置仿真模式按点位名称自动生成仿真数据，地址可留空。");
  return m;
}

ProtocolMeta gateway_protocol_meta() {
  ProtocolMeta m;
  m.protocol = "zentra";
  m.display_name = "ZENTRA 采集网关（只读）";
  m.description = "通过标准 HTTP 只读接口接入现场 ZENTRA 采集网关，支持探活与点位清单浏览。";
  ProtocolParamSpec url;
  url.key = "base_url";
  url.label = "ZENTRA 地址";
  // With this set, check_conn_params reports a missing, null or blank address. The default below
  // does not fill the gap, as that check never looks at default_value.
  url.required = true;
  url.default_value = json::Value(kExampleGatewayUrl);
  // The explicit std::string is needed because a string literal and a string_view cannot be joined
  // with + before C++26.
  url.hint = "例如 " + std::string(kExampleGatewayUrl);
  m.conn_params.push_back(std::move(url));
  m.data_types = all_data_types();
  m.address_rule = free_rule("ZENTRA 默认按点位变量名直读，地址字段用于记录 PLC 寄存器备忘（可选）。");
  m.supports_browse = true;
  return m;
}

// Opens and closes no object itself: the caller must have begun one and must end it, and can add
// members of its own before or after these.
void write_protocol_meta_members(json::Sink& sink, const ProtocolMeta& meta, AbsentRule absent) {
  sink.key("protocol");
  sink.string(meta.protocol);
  sink.key("display_name");
  sink.string(meta.display_name);
  sink.key("description");
  sink.string(meta.description);
  sink.key("conn_params");
  sink.begin_array();
  for (const ProtocolParamSpec& p : meta.conn_params) write_param(sink, p);
  sink.end_array();
  // `data_types` and `conn_params` are written even when empty, as []. An empty `data_types` here
  // means no restriction, not that no type is allowed.
  write_types(sink, "data_types", meta.data_types);
  if (meta.address_rule) {
    sink.key("address_rule");
    write_rule(sink, *meta.address_rule);
  } else if (absent == AbsentRule::kNull) {
    sink.key("address_rule");
    sink.null();
  }
  sink.key("supports_browse");
  sink.boolean(meta.supports_browse);
}

}  // namespace vexa::model
