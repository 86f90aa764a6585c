#include "vexa-server/src/net/request_framing.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/error_body.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::net {

namespace {

Response bad_request() { return Response::text(400, "Bad Request"); }

// The codings of every Transfer-Encoding field, in order, lower-cased.
std::vector<std::string> transfer_codings(const http::request_header<ArenaFields>& head) {
  std::vector<std::string> codings;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view rest(field.value().data(), field.value().size());
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto token = core::trim_unicode(rest.substr(0, comma));
      // Parameters (";q=...") belong to the coding before them.
      const auto coding = core::trim_unicode(token.substr(0, token.find(';')));
      codings.push_back(core::ascii_lower(coding));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return codings;
}

std::size_t count_of(const http::request_header<ArenaFields>& head, http::field name) {
  std::size_t n = 0;
  for (const auto& field : head) n += field.name() == name ? 1 : 0;
  return n;
}

}  // namespace

std::optional<Response> check_request_framing(const http::request_header<ArenaFields>& head) {
  const std::size_t hosts = count_of(head, http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return bad_request();
  const std::string_view target(head.target().data(), head.target().size());
  if (!target.starts_with('/') && !absolute_form_authority(target)) {
    if (target == "*" && head.method() == http::verb::options) return Response::empty(404);
    return bad_request();
  }
  if (head.find(http::field::transfer_encoding) != head.end()) {
    if (head.find(http::field::content_length) != head.end()) return bad_request();
    const auto codings = transfer_codings(head);
    if (codings.empty() || codings.back() != "chunked") return bad_request();
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
      if (codings[i] == "chunked") return bad_request();
    }
    if (codings.size() > 1) return Response::text(501, "Not Implemented");
  }
  if (count_of(head, http::field::origin) > 1) return error_body(403, kCrossSiteRefusal);
  return std::nullopt;
}

std::optional<std::size_t> complete_head_length(std::string_view bytes) {
  std::size_t start = 0;
  while (bytes.substr(start).starts_with("\r\n")) start += 2;
  if (start == bytes.size()) return std::nullopt;
  // A head ended by bare line feeds is complete too: the parser refuses it.
  const auto crlf = bytes.find("\r\n\r\n", start);
  const auto lf = bytes.find("\n\n", start);
  const auto crlf_end = crlf == std::string_view::npos ? std::string_view::npos : crlf + 4;
  const auto lf_end = lf == std::string_view::npos ? std::string_view::npos : lf + 2;
  const auto end = std::min(crlf_end, lf_end);
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

bool has_obs_fold(std::string_view head) {
  // The line break that ends the head is followed by nothing, so every hit
  // is inside the field lines.
  for (auto at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
    if (at + 1 < head.size() && (head[at + 1] == ' ' || head[at + 1] == '\t')) return true;
  }
  return false;
}

}  // namespace vexa::server::net
