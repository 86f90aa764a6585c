#include "vexa-core/src/point_value.hpp"

namespace vexa::core::json {

Status Codec<PointValue>::read(Source& s, PointValue& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  switch (v->kind()) {
    case Kind::kNull: out.value = std::monostate{}; return {};
    case Kind::kBool: out.value = v->as_bool(); return {};
    case Kind::kString: out.value = v->as_string(); return {};
    case Kind::kUnsigned:
    case Kind::kSigned:
    case Kind::kFloat: out.value = v->as_double(); return {};
    case Kind::kArray:
    case Kind::kObject: break;
  }
  return std::unexpected(detached(untagged_mismatch("PointValue")));
}

void Codec<PointValue>::write(Sink& k, const PointValue& v) {
  switch (v.value.index()) {
    case 0: k.boolean(std::get<bool>(v.value)); break;
    case 1: k.number(std::get<double>(v.value)); break;
    case 2: k.string(std::get<std::string>(v.value)); break;
    default: k.null(); break;
  }
}

}  // namespace vexa::core::json
