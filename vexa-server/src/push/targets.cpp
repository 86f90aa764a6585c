#include "vexa-server/src/push/targets.hpp"

#include <algorithm>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/push/receive_key.hpp"

namespace vexa::server::push {

namespace {

namespace json = core::json;

constexpr std::string_view kSchemeMark = "://";
constexpr std::size_t kKeyTail = 4;

std::string_view trim_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

core::Error no_address() { return core::Error("请填对方的地址，比如 192.168.1.20", core::ErrorKind::kInvalid); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a stored url (after the scheme, up to the first ":") and
// its port part (after that ":", empty when there is none).
std::pair<std::string_view, std::string_view> host_and_port(std::string_view url) {
  const auto mark = url.find(kSchemeMark);
  std::string_view rest = mark == std::string_view::npos ? url : url.substr(mark + kSchemeMark.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, colon), rest.substr(colon + 1)};
}

}  // namespace

core::Result<std::string> normalize_target_url(std::string_view typed) {
  std::string_view text = trim_trailing_slashes(core::trim_unicode(typed));
  if (text.empty()) return core::fail(no_address());
  if (text.ends_with("/mcp")) {
    text = trim_trailing_slashes(text.substr(0, text.size() - 4));
    if (text.empty()) return core::fail(no_address());
  }
  std::string full =
      text.find(kSchemeMark) == std::string_view::npos ? "http://" + std::string(text) : std::string(text);
  const auto mark = full.find(kSchemeMark);
  const std::string scheme = core::ascii_lower(std::string_view(full).substr(0, mark));
  if (scheme != "http" && scheme != "https") {
    return core::fail("地址只能是 http 或 https", core::ErrorKind::kInvalid);
  }
  const std::string_view rest = std::string_view(full).substr(mark + kSchemeMark.size());
  if (rest.find_first_of("/@?#") != std::string_view::npos) {
    return core::fail("地址只要「主机:端口」，不要带路径或账号", core::ErrorKind::kInvalid);
  }
  const bool has_port =
      rest.starts_with('[') ? rest.find("]:") != std::string_view::npos : rest.find(':') != std::string_view::npos;
  std::string out = scheme + std::string(kSchemeMark) + std::string(rest);
  if (!has_port) out += scheme == "https" ? ":443" : ":8620";
  return out;
}

std::optional<Target> find_target(const std::filesystem::path& data_dir, std::string_view text) {
  const std::string_view wanted = core::trim_unicode(text);
  const std::vector<Target> targets = load_targets(data_dir);
  for (const Target& t : targets) {
    if (t.id == wanted || core::iequals_ascii(t.name, wanted)) return t;
  }
  if (const auto url = normalize_target_url(wanted)) {
    for (const Target& t : targets) {
      if (t.url == *url) return t;
    }
  }
  const bool port_like = all_digits(wanted);
  const Target* only = nullptr;
  for (const Target& t : targets) {
    const auto [host, port] = host_and_port(t.url);
    if (!host.ends_with(wanted) && !(port_like && port == wanted)) continue;
    if (only) return std::nullopt;
    only = &t;
  }
  if (!only) return std::nullopt;
  return *only;
}

json::Value target_view(const Target& target) {
  const std::string key = normalize_key(target.key);
  json::Object view;
  view.insert_or_assign("added_at", target.added_at);
  view.insert_or_assign("id", target.id);
  view.insert_or_assign("key_tail", key.size() > kKeyTail ? key.substr(key.size() - kKeyTail) : key);
  view.insert_or_assign("last", target.last.value_or(json::Value()));
  view.insert_or_assign("name", target.name);
  view.insert_or_assign("url", target.url);
  return view;
}

}  // namespace vexa::server::push
