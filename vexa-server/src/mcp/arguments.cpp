#include "vexa-server/src/mcp/arguments.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

j::Status TextArg::read(j::Source& s, std::string& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = v->kind() == j::Kind::kString ? std::string(core::trim_unicode(v->as_string())) : std::string();
  return {};
}

j::Status RawTextArg::read(j::Source& s, std::string& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = v->kind() == j::Kind::kString ? v->as_string() : std::string();
  return {};
}

j::Status TextItemsArg::read(j::Source& s, std::vector<std::string>& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out.clear();
  if (v->kind() != j::Kind::kArray) return {};
  for (const j::Value& item : v->as_array()) {
    if (item.kind() == j::Kind::kString) out.push_back(item.as_string());
  }
  return {};
}

void TextItemsArg::write(j::Sink& k, const std::vector<std::string>& v) {
  k.begin_array();
  for (const std::string& item : v) k.string(item);
  k.end_array();
}

j::Status FlagArg::read(j::Source& s, std::optional<bool>& out) {
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = v->kind() == j::Kind::kBool ? std::optional<bool>(v->as_bool()) : std::nullopt;
  return {};
}

void FlagArg::write(j::Sink& k, const std::optional<bool>& v) {
  if (v) k.boolean(*v);
  else k.null();
}

std::optional<std::uint64_t> count_of(const j::Value& v) {
  // Only the unsigned class is an integer written plainly: negative numbers
  // are signed, fractions and exponents float.
  if (v.kind() != j::Kind::kUnsigned) return std::nullopt;
  return v.as_unsigned();
}

const j::Value& arguments_object(const j::Value& arguments) {
  static const j::Value empty{j::Object{}};
  return arguments.kind() == j::Kind::kObject ? arguments : empty;
}

std::string missing_argument(std::string_view name) { return fmt::format("缺少必填参数 {}", name); }

std::optional<std::vector<std::string>> string_items(const j::Value* argument) {
  if (argument == nullptr || argument->kind() != j::Kind::kArray) return std::nullopt;
  std::vector<std::string> items;
  for (const j::Value& item : argument->as_array()) {
    if (item.kind() != j::Kind::kString) continue;
    const std::string_view text = core::trim_unicode(item.as_string());
    if (!text.empty()) items.emplace_back(text);
  }
  return items;
}

}  // namespace vexa::server::mcp
