#include "vexa-server/src/net/request_readers.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::net {

namespace {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string form_decode(std::string_view s) {
  std::string plus(s);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return percent_decode(plus);
}

// `text` with every byte but the unreserved ones of RFC 3986 as %XX, the
// form a browser's decodeURIComponent reads back.
std::string percent_encoded(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 128) {
      out += c;
    } else if (std::string_view("-._~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace

bool has_json_content_type(const Headers& headers) {
  const auto value = headers.get("content-type");
  if (!value) return false;
  const auto essence = trim_ows(value->substr(0, value->find(';')));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = essence.substr(0, slash);
  const auto subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !core::iequals_ascii(type, "application")) return false;
  const auto lower = core::ascii_lower(subtype);
  return lower == "json" || (lower.size() > 5 && lower.ends_with("+json"));
}

Response refuse_unread_body(BodyStatus status, std::string_view reason) {
  if (status == BodyStatus::kTooLarge) {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
  }
  return Response::text(400, fmt::format("Failed to buffer the request body: {}", reason));
}

std::expected<std::string_view, Response> read_body(const Request& req) {
  if (req.body_status != BodyStatus::kComplete)
    return std::unexpected(refuse_unread_body(req.body_status, req.body_error));
  if (req.body_file) return std::unexpected(refuse_unread_body(BodyStatus::kTooLarge, {}));
  return std::string_view(req.body);
}

long BodySource::read_at(std::uint64_t offset, std::span<char> out) const {
  if (file_) return file_->read_at(offset, out);
  if (offset >= memory_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(out.size(), memory_.size() - static_cast<std::size_t>(offset));
  std::copy_n(memory_.data() + offset, n, out.data());
  return static_cast<long>(n);
}

std::expected<BodySource, Response> read_spooled_body(const Request& req) {
  if (req.body_status != BodyStatus::kComplete)
    return std::unexpected(refuse_unread_body(req.body_status, req.body_error));
  return BodySource(req);
}

Response refuse_missing_json_content_type() {
  return Response::text(415, "Expected request with `Content-Type: application/json`");
}

Response refuse_json(const JsonFailure& failure) {
  if (failure.kind == JsonFailure::Kind::kSyntax) {
    return Response::text(400, fmt::format("Failed to parse the request body as JSON: {}", failure.detail));
  }
  Response res =
      Response::text(422, fmt::format("Failed to deserialize the JSON body into the target type: {}", failure.detail));
  if (!failure.field.empty()) res.headers.set(std::string(kErrorFieldHeader), percent_encoded(failure.field));
  return res;
}

Response refuse_query(std::string_view detail) {
  return Response::text(400, fmt::format("Failed to deserialize query string: {}", detail));
}

std::vector<QueryPair> query_pairs_marked(std::string_view query) {
  std::vector<QueryPair> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.push_back({form_decode(piece.substr(0, eq)), form_decode(raw), raw.starts_with('+')});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (QueryPair& p : query_pairs_marked(query)) out.emplace_back(std::move(p.key), std::move(p.value));
  return out;
}

}  // namespace vexa::server::net

namespace vexa::server::net {

JsonFailure json_failure(const core::json::ReadError& error) {
  if (error.category == core::json::ErrorCategory::kData) {
    return JsonFailure{JsonFailure::Kind::kShape, error.text_with_path(), error.field()};
  }
  return JsonFailure{JsonFailure::Kind::kSyntax, error.text(), {}};
}

}  // namespace vexa::server::net
