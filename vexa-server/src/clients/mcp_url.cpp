#include "vexa-server/src/clients/mcp_url.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::clients {

namespace {

std::string_view trim_blanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// True when `s` holds a white-space or control character; a byte that
// begins no UTF-8 sequence counts as one too.
bool has_blank_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = core::decode_utf8(s, i, c);
    if (n == 0 || is_control(c) || core::is_unicode_white_space(c)) return true;
    i += n;
  }
  return false;
}

core::Error invalid(std::string_view message) { return core::Error(std::string(message), core::ErrorKind::kInvalid); }

}  // namespace

std::string server_mcp_url(const net::Headers& headers, const net::ServerAddrCell& bound) {
  if (const auto host = net::readable_host(headers)) {
    const std::string_view trimmed = trim_blanks(*host);
    if (!trimmed.empty() && trimmed.find('/') == std::string_view::npos) return fmt::format("http://{}/mcp", trimmed);
  }
  const auto addr = bound.get();
  if (!addr) return "http://127.0.0.1:8620/mcp";
  std::string host;
  if (addr->ip == "0.0.0.0" || addr->ip == "::") {
    host = "127.0.0.1";
  } else {
    host = addr->v6 ? fmt::format("[{}]", addr->ip) : addr->ip;
  }
  return fmt::format("http://{}:{}/mcp", host, addr->port);
}

core::Result<std::string> normalize_mcp_url(std::string_view text) {
  std::string_view url = core::trim_unicode(text);
  if (url.empty()) return core::fail(invalid("MCP 地址不能为空"));
  if (has_blank_or_control(url)) return core::fail(invalid("MCP 地址包含非法空白或控制字符"));
  std::size_t scheme = 0;
  if (url.starts_with("http://")) {
    scheme = 7;
  } else if (url.starts_with("https://")) {
    scheme = 8;
  } else {
    return core::fail(invalid("MCP 地址必须以 http:// 或 https:// 开头"));
  }
  if (url.size() == scheme || url[scheme] == '/') return core::fail(invalid("MCP 地址缺少主机名"));
  while (url.back() == '/') url.remove_suffix(1);
  if (url.find('/', scheme) != std::string_view::npos) return std::string(url);
  return fmt::format("{}/mcp", url);
}

}  // namespace vexa::server::clients
