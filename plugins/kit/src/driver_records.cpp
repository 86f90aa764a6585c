#include "plugins/kit/src/driver_records.hpp"

#include <utility>

#include "vexa-core/src/json_codec.hpp"

namespace vexa::driver_kit {

using json::field;
using json::required;

std::span<const std::string_view> json_words(std::type_identity<DataType>) {
  static constexpr std::string_view kWords[] = {"float", "int", "bool", "string"};
  return kWords;
}

std::span<const std::string_view> json_words(std::type_identity<Quality>) {
  static constexpr std::string_view kWords[] = {
      "good", "bad", "uncertain", "not_exist", "not_format", "device_disconnect", "not_inited"};
  return kWords;
}

const json::RecordOf<ReadTag>& json_record(std::type_identity<ReadTag>) {
  using R = ReadTag;
  static const auto r = json::Record::of<R>("ReadTag", {
                                                           required<&R::name>("name"),
                                                           field<&R::address>("address"),
                                                           field<&R::data_type>("data_type"),
                                                       });
  return r;
}

const json::RecordOf<ReadRequest>& json_record(std::type_identity<ReadRequest>) {
  using R = ReadRequest;
  static const auto r = json::Record::of<R>("ReadRequest", {
                                                               field<&R::params>("params"),
                                                               required<&R::tags>("tags"),
                                                           });
  return r;
}

const json::RecordOf<ProbeRequest>& json_record(std::type_identity<ProbeRequest>) {
  using R = ProbeRequest;
  static const auto r = json::Record::of<R>("ProbeRequest", {field<&R::params>("params")});
  return r;
}

const json::RecordOf<BrowseRequest>& json_record(std::type_identity<BrowseRequest>) {
  using R = BrowseRequest;
  static const auto r = json::Record::of<R>("BrowseRequest", {field<&R::params>("params")}).keep_extra<&R::extra>();
  return r;
}

const json::RecordOf<Sample>& json_record(std::type_identity<Sample>) {
  using R = Sample;
  static const auto r = json::Record::of<R>("Sample", {
                                                          field<&R::value>("value"),
                                                          required<&R::quality>("quality"),
                                                          field<&R::updated_at>("updated_at"),
                                                          field<&R::error>("error"),
                                                      });
  return r;
}

const json::RecordOf<ReadAnswer>& json_record(std::type_identity<ReadAnswer>) {
  using R = ReadAnswer;
  static const auto r = json::Record::of<R>("ReadAnswer", {
                                                              field<&R::online>("online"),
                                                              field<&R::error>("error"),
                                                              required<&R::samples>("samples"),
                                                          });
  return r;
}

const json::RecordOf<ProbeAnswer>& json_record(std::type_identity<ProbeAnswer>) {
  using R = ProbeAnswer;
  static const auto r = json::Record::of<R>("ProbeAnswer",
                                            {
                                                required<&R::online>("online"),
                                                field<&R::version>("version"),
                                                field<&R::time>("time"),
                                                field<&R::detail>("detail"),
                                            })
                            .keep_extra<&R::extra>();
  return r;
}

const json::RecordOf<PointInfo>& json_record(std::type_identity<PointInfo>) {
  using R = PointInfo;
  static const auto r = json::Record::of<R>("PointInfo",
                                            {
                                                required<&R::tag>("tag"),
                                                required<&R::device>("device"),
                                                required<&R::protocol>("protocol"),
                                                required<&R::address>("address"),
                                                required<&R::desc>("desc"),
                                                required<&R::data_type>("data_type"),
                                                required<&R::unit>("unit"),
                                                required<&R::source>("source"),
                                            })
                            .positional();
  return r;
}

const json::RecordOf<BrowseAnswer>& json_record(std::type_identity<BrowseAnswer>) {
  using R = BrowseAnswer;
  static const auto r = json::Record::of<R>("BrowseAnswer", {required<&R::tags>("tags")}).keep_extra<&R::extra>();
  return r;
}

namespace {

json::Value typed(std::string_view type, std::string_view description) {
  json::Object s;
  s.insert_or_assign("description", description);
  s.insert_or_assign("type", type);
  return s;
}

json::Value object_schema(json::Object properties, json::Array required_names) {
  json::Object s;
  s.insert_or_assign("properties", std::move(properties));
  if (!required_names.empty()) s.insert_or_assign("required", std::move(required_names));
  s.insert_or_assign("type", "object");
  return s;
}

json::Object params_property() {
  json::Object p;
  p.insert_or_assign("params", typed("object", "通道的连接参数（与通道设置中的参数相同）"));
  return p;
}

}  // namespace

json::Value read_schema() {
  json::Object tag;
  tag.insert_or_assign("address", typed("string", "点位地址"));
  json::Object data_type;
  data_type.insert_or_assign("enum", json::Array{"float", "int", "bool", "string"});
  data_type.insert_or_assign("type", "string");
  tag.insert_or_assign("data_type", std::move(data_type));
  tag.insert_or_assign("name", typed("string", "点位名称"));
  json::Object tags;
  tags.insert_or_assign("items", object_schema(std::move(tag), json::Array{"name", "address"}));
  tags.insert_or_assign("type", "array");
  json::Object properties = params_property();
  properties.insert_or_assign("tags", std::move(tags));
  return object_schema(std::move(properties), json::Array{"params", "tags"});
}

json::Value probe_schema() { return object_schema(params_property(), json::Array{"params"}); }

json::Value browse_schema(json::Object browse_extra) {
  json::Object properties = params_property();
  for (json::Member& m : browse_extra) properties.insert_or_assign(m.key, std::move(m.value));
  return object_schema(std::move(properties), json::Array{"params"});
}

}  // namespace vexa::driver_kit
