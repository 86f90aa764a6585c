#include "vexa-server/src/net/http_message.hpp"

#include <algorithm>

#include "vexa-core/src/text.hpp"

namespace vexa::server {

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  erase(name);
  add(std::move(name), std::move(value));
}

std::size_t Headers::erase(std::string_view name) {
  return std::erase_if(fields_, [&](const Field& f) { return core::iequals_ascii(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) out.emplace_back(v);
  }
  return out;
}

namespace {

// The length of "http://" or "https://" at the start of `target`, else 0.
std::size_t scheme_length(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && core::iequals_ascii(target.substr(0, scheme.size()), scheme)) {
      return scheme.size();
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> absolute_form_authority(std::string_view target) {
  const auto start = scheme_length(target);
  if (start == 0) return std::nullopt;
  const auto rest = target.substr(start);
  return rest.substr(0, rest.find_first_of("/?"));
}

Request Request::make(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  std::string_view rest = req.target;
  if (const auto authority = absolute_form_authority(rest)) {
    rest.remove_prefix(scheme_length(rest) + authority->size());
  }
  const auto q = rest.find('?');
  req.path = rest.substr(0, q);
  if (req.path.empty() && rest.data() != req.target.data()) req.path.assign(1, '/');
  if (q != std::string_view::npos) req.query = rest.substr(q + 1);
  return req;
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

bool Request::is_websocket_upgrade() const {
  for (auto value : headers.get_all("upgrade")) {
    if (core::ascii_lower(value).find("websocket") != std::string::npos) return true;
  }
  return false;
}

namespace {

Response with_content_type(int status, const char* content_type, std::string body) {
  Response res;
  res.status = status;
  res.headers.add("content-type", content_type);
  res.body = std::move(body);
  return res;
}

}  // namespace

Response Response::text(int status, std::string body) {
  return with_content_type(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json_text(int status, std::string json) {
  return with_content_type(status, "application/json", std::move(json));
}

Response Response::empty(int status) {
  Response res;
  res.status = status;
  return res;
}

Response Response::method_not_allowed(std::string allow) {
  Response res = empty(405);
  res.headers.set("allow", std::move(allow));
  return res;
}

}  // namespace vexa::server
