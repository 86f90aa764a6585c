#include "vexa-core/src/json_codec.hpp"

#include <algorithm>

namespace vexa::core::json {
namespace detail {

// The scalar at the source when its shape is `shape`, else the invalid-type
// error naming `expected`.
ReadResult<Scalar> scalar_of_shape(Source& s, Shape shape, std::string_view expected) {
  auto found = s.peek();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != shape) return std::unexpected(s.invalid_type(expected));
  return s.scalar();
}

ReadResult<std::uint64_t> read_unsigned(Source& s, std::uint64_t max, std::string_view expected) {
  auto n = scalar_of_shape(s, Shape::kNumber, expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Kind::kUnsigned:
      if (n->u <= max) return n->u;
      return std::unexpected(s.invalid_value(*n, expected));
    case Kind::kSigned: return std::unexpected(s.invalid_value(*n, expected));
    default: return std::unexpected(s.invalid_type(*n, expected));
  }
}

ReadResult<std::int64_t> read_signed(Source& s, std::int64_t min, std::int64_t max, std::string_view expected) {
  auto n = scalar_of_shape(s, Shape::kNumber, expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Kind::kUnsigned:
      if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
      return std::unexpected(s.invalid_value(*n, expected));
    case Kind::kSigned:
      if (n->i >= min && n->i <= max) return n->i;
      return std::unexpected(s.invalid_value(*n, expected));
    default: return std::unexpected(s.invalid_type(*n, expected));
  }
}

// Tree forms know the element count; reserve for it, but never for more than
// 1 MiB of elements, whatever the input claims.
std::size_t capped_reserve(std::size_t hint, std::size_t element_size) {
  constexpr std::size_t kCapBytes = std::size_t{1} << 20;
  return std::min(hint, kCapBytes / std::max<std::size_t>(element_size, 1));
}

ReadError short_array(Source& s, std::size_t count, std::size_t wanted) {
  // The error stands after the closing bracket.
  if (auto st = s.leave_array(); !st) return std::move(st.error());
  return s.error(invalid_length(count, "an array of length " + std::to_string(wanted)));
}

}  // namespace detail

Status Codec<std::string>::read(Source& s, std::string& out) {
  auto v = detail::scalar_of_shape(s, Shape::kString, "a string");
  if (!v) return std::unexpected(std::move(v.error()));
  out.assign(v->str);
  return {};
}

Status Codec<bool>::read(Source& s, bool& out) {
  auto v = detail::scalar_of_shape(s, Shape::kBool, "a boolean");
  if (!v) return std::unexpected(std::move(v.error()));
  out = v->boolean;
  return {};
}

Status Codec<double>::read(Source& s, double& out) {
  auto v = detail::scalar_of_shape(s, Shape::kNumber, "f64");
  if (!v) return std::unexpected(std::move(v.error()));
  switch (v->kind) {
    case Kind::kUnsigned: out = static_cast<double>(v->u); break;
    case Kind::kSigned: out = static_cast<double>(v->i); break;
    default: out = v->f;
  }
  return {};
}

Status Codec<Value>::read(Source& s, Value& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace vexa::core::json
