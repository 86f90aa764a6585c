#include "vexa-model/src/point_value.hpp"

#include "vexa-model/src/tag_value.hpp"

namespace vexa::model {

void write_point_value_field(json::Sink& sink, std::string_view key, const std::optional<PointValue>& value) {
  sink.key(key);
  json::Codec<std::optional<PointValue>>::write(sink, value);
}

void write_access_field(json::Sink& sink, TagAccess access) {
  sink.key("access");
  json::Codec<TagAccess>::write(sink, access);
}

void write_quality_field(json::Sink& sink, Quality quality) {
  sink.key("quality");
  json::Codec<Quality>::write(sink, quality);
}

}  // namespace vexa::model

namespace vexa::core::json {

using model::PointValue;

Status Codec<PointValue>::read(Source& s, PointValue& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  switch (v->kind()) {
    case Kind::kBool: out.v = v->as_bool(); return {};
    case Kind::kUnsigned:
    case Kind::kSigned:
    case Kind::kFloat: out.v = v->as_double(); return {};
    case Kind::kString: out.v = v->as_string(); return {};
    case Kind::kNull: out.v = PointValue::Null{}; return {};
    case Kind::kArray:
    case Kind::kObject: break;
  }
  return std::unexpected(detached(untagged_mismatch("PointValue")));
}

void Codec<PointValue>::write(Sink& k, const PointValue& p) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) {
          k.boolean(x);
        } else if constexpr (std::is_same_v<X, double>) {
          k.number(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          k.string(x);
        } else {
          k.null();
        }
      },
      p.v);
}

}  // namespace vexa::core::json
