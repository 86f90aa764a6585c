#include "vexa-plugins/src/ui_url.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::plugins::registry {

namespace json = core::json;

namespace {

constexpr std::string_view kAsciiStops = "\"'`()<>";
constexpr std::array<char32_t, 4> kWideStops = {U'。', U'」', U'）', U'，'};

bool ends_candidate(char32_t c) {
  if (c < 0x80 && kAsciiStops.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return core::is_unicode_white_space(c) || std::ranges::find(kWideStops, c) != kWideStops.end();
}

// The end of the candidate that starts at `pos`.
std::size_t candidate_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t len = core::decode_utf8(text, pos, c);
    if (len == 0) {
      ++pos;  // an ill-formed byte belongs to the candidate, and the URL parser refuses it
      continue;
    }
    if (ends_candidate(c)) break;
    pos += len;
  }
  return pos;
}

std::optional<std::string> local_address(std::string_view candidate) {
  while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == ',' || candidate.back() == ';')) {
    candidate.remove_suffix(1);
  }
  const auto url = core::parse_url(candidate);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->has_credentials()) return std::nullopt;
  if (!core::is_loopback_host_name(url->host)) return std::nullopt;
  return url->href();
}

std::optional<std::string> search(std::string_view text) {
  for (std::size_t pos = text.find("http"); pos != std::string_view::npos; pos = text.find("http", pos)) {
    const std::size_t end = candidate_end(text, pos);
    if (auto found = local_address(text.substr(pos, end - pos))) return found;
    pos = end;
  }
  return std::nullopt;
}

std::vector<std::string> candidate_texts(const json::Value& result) {
  std::vector<std::string> out;
  if (result.kind() != json::Kind::kObject) return out;
  if (const json::Value* content = result.find("content"); content && content->kind() == json::Kind::kArray) {
    for (const json::Value& item : content->as_array()) {
      if (item.kind() != json::Kind::kObject) continue;
      const json::Value* text = item.find("text");
      if (text && text->kind() == json::Kind::kString) out.push_back(text->as_string());
    }
  }
  if (const json::Value* structured = result.find("structuredContent")) out.push_back(json::to_compact(*structured));
  return out;
}

}  // namespace

std::optional<std::string> ui_url_from_tool_result(const json::Value& result) {
  for (const std::string& text : candidate_texts(result)) {
    if (auto found = search(text)) return found;
  }
  return std::nullopt;
}

}  // namespace vexa::plugins::registry
