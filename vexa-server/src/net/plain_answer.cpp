#include "vexa-server/src/net/plain_answer.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

namespace {

// Fields whose value the serializer derives from the message itself.
bool frames_the_message(std::string_view name) {
  for (std::string_view framing : {"content-length", "transfer-encoding", "connection"}) {
    if (core::iequals_ascii(name, framing)) return true;
  }
  return false;
}

// Statuses whose answers carry no body (RFC 9110): the serializer frames
// them otherwise.
bool bodiless(int status) { return status < 200 || status == 204 || status == 304; }

// A field value as the serializer stores it: without blanks at either end.
std::string_view trimmed_value(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

bool has_plain_fields(const Headers& headers) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (frames_the_message(it->first)) return false;
    // The serializer writes fields of one name side by side.
    for (auto before = headers.begin(); before != it; ++before) {
      if (core::iequals_ascii(before->first, it->first)) return false;
    }
  }
  return true;
}

}  // namespace

bool append_plain_head(std::pmr::string& out, const Response& res, unsigned version, bool keep_alive) {
  const std::size_t body = res.body_bytes().size();
  if (version != 11 || !keep_alive || res.status < 100 || res.status > 999 || bodiless(res.status) ||
      body > kPlainAnswerBodyLimit || !has_plain_fields(res.headers)) {
    return false;
  }
  std::array<char, 24> digits{};
  out += "HTTP/1.1 ";
  out += std::string_view(digits.data(), std::to_chars(digits.data(), digits.data() + 3, res.status).ptr);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : res.headers) {
    out += name;
    out += ": ";
    out += trimmed_value(value);
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::string_view(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), body).ptr);
  out += "\r\n\r\n";
  return true;
}

}  // namespace vexa::server::net
