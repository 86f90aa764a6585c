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
constexpr std::size_t kQuotedChars = 200;

// A short form of a payload or value for a reason text.
std::string shown(std::string_view text) {
  const std::string_view head = core::first_chars(text, kShownBytes);
  std::string out = core::to_utf8_lossy(head);
  if (head.size() < text.size()) out += "…";
  return out;
}

std::string bad_path(std::string_view path) { return fmt::format("JSON 路径「{}」写法不对", shown_text(path)); }

// The longest prefix of `text` of at most `n` bytes that ends at a character boundary.
std::string_view utf8_head(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// A text value, cut to `max` bytes.
json::Value text_value(std::string_view text, std::size_t max, std::size_t* cut) {
  if (text.size() <= max) return json::Value(text);
  if (cut != nullptr) *cut = text.size();
  return json::Value(utf8_head(text, max));
}

using Found = std::expected<std::optional<std::string_view>, std::monostate>;

// One step into `range` (a whole JSON value, possibly with blanks around):
// the text of the member or element it names. Every member and element is
// checked, so that a document that is not JSON is refused however early the
// path is found.
Found step_into(std::string_view range, const PathStep& step) {
  json::Reader r(range, json::Form::kBytes);
  const auto shape = r.peek();
  if (!shape) return std::unexpected(std::monostate{});
  const std::string* name = std::get_if<std::string>(&step);
  std::optional<std::string_view> found;
  const bool wanted = name != nullptr ? *shape == json::Shape::kObject : *shape == json::Shape::kArray;
  if (!wanted) {
    if (!r.check() || !r.finish()) return std::unexpected(std::monostate{});
    return found;
  }
  const auto take = [&](bool match) -> bool {
    const std::size_t start = r.offset();
    if (!r.check()) return false;
    if (match) found = range.substr(start, r.offset() - start);
    return true;
  };
  if (name != nullptr) {
    if (!r.enter_object()) return std::unexpected(std::monostate{});
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::monostate{});
      if (!*key) break;
      const bool match = **key == *name;
      if (!r.member_value() || !take(match)) return std::unexpected(std::monostate{});
    }
    if (!r.leave_object()) return std::unexpected(std::monostate{});
  } else {
    if (!r.enter_array()) return std::unexpected(std::monostate{});
    const std::size_t index = std::get<std::size_t>(step);
    for (std::size_t i = 0;; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::monostate{});
      if (!*more) break;
      if (!take(i == index)) return std::unexpected(std::monostate{});
    }
    if (!r.leave_array()) return std::unexpected(std::monostate{});
  }
  if (!r.finish()) return std::unexpected(std::monostate{});
  return found;
}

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
std::expected<json::Value, std::string> decode_plain(std::string_view payload, DataType type, std::size_t max_text,
                                                     std::size_t* cut) {
  if (!core::is_valid_utf8(payload)) return std::unexpected(std::string("消息不是 UTF-8 文本"));
  switch (type) {
    case DataType::kString: return text_value(payload, max_text, cut);
    case DataType::kBool:
      if (auto b = bool_of(payload)) return json::Value(*b);
      return not_bool(payload);
    default:
      if (auto d = number_of(payload)) return json::Value(*d);
      return not_number(payload);
  }
}

// The value found at the path, turned into the tag's type.
std::expected<json::Value, std::string> convert(const json::Value& v, DataType type, std::size_t max_text,
                                                std::size_t* cut) {
  const std::string text = v.kind() == json::Kind::kString ? v.as_string() : json::to_compact(v);
  switch (type) {
    case DataType::kString: return text_value(text, max_text, cut);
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
    return std::unexpected(fmt::format("主题「{}」含通配符 +，变量地址只能是具体主题", shown_text(a.topic)));
  }
  if (hash == std::string_view::npos) return a;
  const std::string_view path = t.substr(hash + 1);
  if (path.empty() || path.front() != '$') {
    return std::unexpected(
        fmt::format("地址「{}」含通配符 #，变量地址只能是具体主题（JSON 路径写在 #$ 之后）", shown_text(t)));
  }
  auto steps = parse_path(path);
  if (!steps) return std::unexpected(bad_path(path));
  a.path_text = std::string(path);
  a.path = std::move(*steps);
  return a;
}

std::string shown_text(std::string_view text) {
  const std::string_view head = core::first_chars(text, kQuotedChars);
  std::string out = core::to_utf8_lossy(head);
  if (head.size() < text.size()) out += "…";
  return out;
}

Found find_path(std::string_view doc, const std::vector<PathStep>& path) {
  std::string_view at = doc;
  if (path.empty()) {
    json::Reader r(doc, json::Form::kBytes);
    if (!r.check() || !r.finish()) return std::unexpected(std::monostate{});
  }
  for (const PathStep& step : path) {
    auto next = step_into(at, step);
    if (!next || !*next) return next;
    at = **next;
  }
  return at;
}

std::expected<json::Value, std::string> decode_payload(std::string_view payload, const Address& address, DataType type,
                                                       std::size_t max_text, std::size_t* cut) {
  if (!address.has_path()) return decode_plain(payload, type, max_text, cut);
  const auto found = find_path(payload, address.path);
  if (!found) return std::unexpected(fmt::format("消息不是 JSON，取不到「{}」", shown_text(address.path_text)));
  if (!*found) return std::unexpected(fmt::format("消息里没有「{}」", shown_text(address.path_text)));
  auto v = json::parse_value(**found, json::Form::kBytes);
  if (!v) return std::unexpected(fmt::format("消息不是 JSON，取不到「{}」", shown_text(address.path_text)));
  return convert(*v, type, max_text, cut);
}

}  // namespace vexa::plugin::mqtt
