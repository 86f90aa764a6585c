#include "plugins/mqtt/src/address.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugin::mqtt {
namespace {

constexpr std::size_t kShownBytes = 40;

// A short form of a payload or value for a reason text.
std::string shown(std::string_view text) {
  const std::string_view head = core::first_chars(text, kShownBytes);
  std::string out = core::to_utf8_lossy(head);
  if (head.size() < text.size()) out += "…";
  return out;
}

std::string bad_path(std::string_view path) { return fmt::format("JSON 路径「{}」写法不对", path); }

// The steps of `path` (which starts with "$"), or nothing when it is malformed.
std::optional<std::vector<PathStep>> parse_path(std::string_view path) {
  std::vector<PathStep> steps;
  std::size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      const std::size_t end = path.find_first_of(".[", i + 1);
      const std::string_view name = path.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
      if (name.empty()) return std::nullopt;
      steps.emplace_back(std::string(name));
      i = end == std::string_view::npos ? path.size() : end;
    } else if (path[i] == '[') {
      const std::size_t close = path.find(']', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = path.substr(i + 1, close - i - 1);
      if (inner.size() >= 2 && (inner.front() == '\'' || inner.front() == '"') && inner.back() == inner.front()) {
        steps.emplace_back(std::string(inner.substr(1, inner.size() - 2)));
      } else {
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), index);
        if (inner.empty() || ec != std::errc() || end != inner.data() + inner.size()) return std::nullopt;
        steps.emplace_back(index);
      }
      i = close + 1;
    } else {
      return std::nullopt;
    }
  }
  return steps;
}

std::optional<double> number_of(std::string_view text) {
  const std::string_view t = core::trim_unicode(text);
  if (t.empty()) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> bool_of(std::string_view text) {
  const std::string w = core::ascii_lower(core::trim_unicode(text));
  if (w == "true" || w == "1") return true;
  if (w == "false" || w == "0") return false;
  return std::nullopt;
}

std::expected<json::Value, std::string> not_number(std::string_view text) {
  return std::unexpected(fmt::format("「{}」不是数值", shown(text)));
}

std::expected<json::Value, std::string> not_bool(std::string_view text) {
  return std::unexpected(fmt::format("「{}」不是布尔值", shown(text)));
}

// A plain payload (no path), read as it is.
std::expected<json::Value, std::string> decode_plain(std::string_view payload, DataType type) {
  if (!core::is_valid_utf8(payload)) return std::unexpected(std::string("消息不是 UTF-8 文本"));
  switch (type) {
    case DataType::kString: return json::Value(payload);
    case DataType::kBool:
      if (auto b = bool_of(payload)) return json::Value(*b);
      return not_bool(payload);
    default:
      if (auto d = number_of(payload)) return json::Value(*d);
      return not_number(payload);
  }
}

// The value found at the path, turned into the tag's type.
std::expected<json::Value, std::string> convert(const json::Value& v, DataType type) {
  const std::string text = v.kind() == json::Kind::kString ? v.as_string() : json::to_compact(v);
  switch (type) {
    case DataType::kString: return json::Value(text);
    case DataType::kBool:
      if (v.kind() == json::Kind::kBool) return v;
      if (v.is_number()) return json::Value(v.as_double() != 0);
      if (v.kind() == json::Kind::kString) {
        if (auto b = bool_of(text)) return json::Value(*b);
      }
      return not_bool(text);
    default:
      if (v.is_number() && std::isfinite(v.as_double())) return json::Value(v.as_double());
      if (v.kind() == json::Kind::kBool) return json::Value(v.as_bool() ? 1.0 : 0.0);
      if (v.kind() == json::Kind::kString) {
        if (auto d = number_of(text)) return json::Value(*d);
      }
      return not_number(text);
  }
}

}  // namespace

std::expected<Address, std::string> parse_address(std::string_view text) {
  const std::string_view t = core::trim_unicode(text);
  const std::size_t hash = t.find('#');
  Address a;
  a.topic = std::string(t.substr(0, hash));
  if (a.topic.empty()) return std::unexpected(std::string("地址缺少 MQTT 主题"));
  if (a.topic.find('+') != std::string::npos) {
    return std::unexpected(fmt::format("主题「{}」含通配符 +，变量地址只能是具体主题", a.topic));
  }
  if (hash == std::string_view::npos) return a;
  const std::string_view path = t.substr(hash + 1);
  if (path.empty() || path.front() != '$') {
    return std::unexpected(fmt::format("地址「{}」含通配符 #，变量地址只能是具体主题（JSON 路径写在 #$ 之后）", t));
  }
  auto steps = parse_path(path);
  if (!steps) return std::unexpected(bad_path(path));
  a.path_text = std::string(path);
  a.path = std::move(*steps);
  return a;
}

const json::Value* find_path(const json::Value& doc, const std::vector<PathStep>& path) {
  const json::Value* at = &doc;
  for (const PathStep& step : path) {
    if (const std::string* name = std::get_if<std::string>(&step)) {
      at = at->find(*name);
    } else {
      const std::size_t index = std::get<std::size_t>(step);
      at = at->kind() == json::Kind::kArray && index < at->as_array().size() ? &at->as_array()[index] : nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::expected<json::Value, std::string> decode_payload(std::string_view payload, const Address& address,
                                                       DataType type) {
  if (!address.has_path()) return decode_plain(payload, type);
  auto doc = json::parse_value(payload);
  if (!doc) return std::unexpected(fmt::format("消息不是 JSON，取不到「{}」", address.path_text));
  const json::Value* v = find_path(*doc, address.path);
  if (v == nullptr) return std::unexpected(fmt::format("消息里没有「{}」", address.path_text));
  return convert(*v, type);
}

}  // namespace vexa::plugin::mqtt
