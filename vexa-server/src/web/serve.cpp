#include "vexa-server/src/web/serve.hpp"

#include <array>
#include <utility>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"

namespace vexa::server::web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view target_path(std::string_view target) {
  if (const auto authority = net::absolute_form_authority(target)) {
    target.remove_prefix(static_cast<std::size_t>(authority->data() - target.data()) + authority->size());
  }
  return target.substr(0, target.find('?'));
}

// Percent-decoding where "%" with fewer than two characters after it stays,
// and "%" with two characters that are not both hex digits is refused.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 2 >= text.size()) {
      out += text[i];
      continue;
    }
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool has_dot_dot_segment(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The common extension table of web servers, first type of each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
}};

net::Response html_answer(std::string_view content_type, std::string_view bytes) {
  net::Response res;
  res.headers.add("content-type", std::string(content_type));
  res.headers.add("cache-control", std::string(kNoStore));
  res.static_body = bytes;
  return res;
}

}  // namespace

std::optional<std::string> site_path(std::string_view target) {
  std::string_view path = target_path(target);
  while (path.starts_with('/')) path.remove_prefix(1);
  auto decoded = decode(path);
  if (!decoded || !core::is_valid_utf8(*decoded)) return std::nullopt;
  if (decoded->find('\\') != std::string::npos || has_dot_dot_segment(*decoded)) return std::nullopt;
  return decoded;
}

std::string_view content_type_of(std::string_view path) {
  const auto segment = last_segment(path);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || segment == "..") return "application/octet-stream";
  const std::string ext = core::ascii_lower(segment.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

net::Response serve_embedded(std::string_view target) { return serve_embedded(target, embedded_files()); }

net::Response serve_embedded(std::string_view target, std::span<const EmbeddedAsset> table) {
  auto path = site_path(target);
  if (!path) return net::Response::empty(api::status_of(core::ErrorKind::kInvalid));
  if (path->empty()) *path = "index.html";
  if (const EmbeddedAsset* file = embedded_file(*path, table)) {
    if (path->ends_with(".html")) return html_answer(content_type_of(*path), file->bytes);
    net::Response res;
    res.headers.add("content-type", std::string(content_type_of(*path)));
    res.static_body = file->bytes;
    return res;
  }
  if (last_segment(*path).find('.') == std::string_view::npos) {
    if (const EmbeddedAsset* index = embedded_file("index.html", table)) {
      return html_answer("text/html; charset=utf-8", index->bytes);
    }
  }
  return net::Response::empty(api::status_of(core::ErrorKind::kNotFound));
}

asio::awaitable<net::Response> serve_embedded_handler(net::Request req) { co_return serve_embedded(req.target); }

}  // namespace vexa::server::web
