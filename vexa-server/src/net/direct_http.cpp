#include "vexa-server/src/net/direct_http.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-http/src/status_line.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

namespace {

using clock = std::chrono::steady_clock;
using vexa::http::HttpFailure;
using vexa::http::HttpFailureKind;
using vexa::http::HttpRequest;
using vexa::http::HttpResponse;
using vexa::http::HttpResult;

// A head larger than this is no answer of a server we talk to.
constexpr std::uint32_t kMaxHeadBytes = 256 * 1024;

// Where a plain address points, read only where the reading is certain.
struct Target {
  std::vector<tcp::endpoint> endpoints;
  std::string host_field;  // the value of Host
  std::string path;        // the request target
};

std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A path sent as it is: visible ASCII, no fragment, no dot segment (those
// are rewritten by other clients before sending).
bool plain_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (!std::ranges::all_of(path, [](char c) { return c > 0x20 && c < 0x7f && c != '#' && c != '\\'; })) return false;
  const std::string_view segments = path.substr(0, path.find('?'));
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::size_t next = segments.find('/', at + 1);
    const std::string_view segment = segments.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    if (segment == "." || segment == "..") return false;
    at = next;
  }
  return true;
}

// The addresses of a host written as a canonical IPv4 or IPv6 address, or
// as "localhost" (the loopback addresses, never looked up); none for any
// other host.
std::optional<std::vector<asio::ip::address>> host_addresses(std::string_view host, bool bracketed) {
  error_code ec;
  if (bracketed) {
    const auto v6 = asio::ip::make_address_v6(std::string(host), ec);
    if (ec || v6.to_string() != host) return std::nullopt;
    return std::vector<asio::ip::address>{v6};
  }
  if (host == "localhost") {
    return std::vector<asio::ip::address>{asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
  }
  const auto v4 = asio::ip::make_address_v4(std::string(host), ec);
  if (ec || v4.to_string() != host) return std::nullopt;
  return std::vector<asio::ip::address>{v4};
}

std::optional<Target> plain_target(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || !core::iequals_ascii(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  Target target;
  target.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (!plain_path(target.path)) return std::nullopt;

  const bool bracketed = authority.starts_with('[');
  const std::size_t host_end = bracketed ? authority.find(']') : authority.find(':');
  if (bracketed && host_end == std::string_view::npos) return std::nullopt;
  const std::string_view host = bracketed ? authority.substr(1, host_end - 1) : authority.substr(0, host_end);
  const std::string_view after = authority.substr(std::min(authority.size(), host_end + (bracketed ? 1 : 0)));
  std::uint16_t port = 80;
  if (!after.empty()) {
    const auto given = after.starts_with(':') ? port_number(after.substr(1)) : std::nullopt;
    if (!given) return std::nullopt;
    port = *given;
  }
  const auto addresses = host_addresses(host, bracketed);
  if (!addresses) return std::nullopt;
  for (const auto& a : *addresses) target.endpoints.emplace_back(a, port);
  const std::string shown = bracketed ? fmt::format("[{}]", host) : std::string(host);
  target.host_field = port == 80 ? shown : fmt::format("{}:{}", shown, port);
  return target;
}

// Headers this client writes itself; a request that sets one goes to the
// fallback, which merges them with its own.
bool own_header(std::string_view name) {
  return std::ranges::any_of(
      std::array<std::string_view, 6>{"Host", "Accept", "Content-Length", "Connection", "Expect", "Transfer-Encoding"},
      [name](std::string_view own) { return core::iequals_ascii(name, own); });
}

bool header_is_safe(std::string_view name, std::string_view value) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && name.find(':') == std::string_view::npos && std::ranges::none_of(name, bad) &&
         std::ranges::none_of(value, bad);
}

bool direct(const HttpRequest& r) {
  return r.proxies == vexa::http::HttpProxies::kNone && r.max_redirects == 0 && !r.on_body && r.cancel == nullptr &&
         !r.idle_timeout &&
         std::ranges::none_of(r.headers.fields(), [](const auto& field) { return own_header(field.first); });
}

// The request line and head; empty when a header cannot be sent.
std::optional<std::string> request_head(const HttpRequest& r, const Target& target) {
  std::string head =
      fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nAccept: */*\r\n", r.method, target.path, target.host_field);
  for (const auto& [name, value] : r.headers.fields()) {
    if (!header_is_safe(name, value)) return std::nullopt;
    head += value.empty() ? fmt::format("{}:\r\n", name) : fmt::format("{}: {}\r\n", name, value);
  }
  if (r.body) {
    head += fmt::format("Content-Length: {}\r\n", r.body->size());
  } else if (r.method == "POST") {
    head += "Content-Length: 0\r\n";
  }
  head += "\r\n";
  return head;
}

HttpFailure failure(HttpFailureKind kind, std::string text) { return HttpFailure{kind, std::move(text), 0}; }

HttpFailureKind connect_failure_kind(const error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return HttpFailureKind::kTimeout;
  return HttpFailureKind::kConnect;
}

HttpFailureKind transfer_failure_kind(const error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return HttpFailureKind::kTimeout;
  return HttpFailureKind::kOther;
}

// One request and its answer on a fresh connection.
class Exchange {
 public:
  Exchange(asio::io_context& io, const HttpRequest& request, Target target)
      : request_(request), target_(std::move(target)), stream_(io) {
    if (request.timeout.count() > 0) deadline_ = clock::now() + request.timeout;
  }

  asio::awaitable<HttpResult> run() {
    auto head = request_head(request_, target_);
    if (!head) co_return std::unexpected(failure(HttpFailureKind::kOther, "invalid request header"));
    if (auto connected = co_await connect(); !connected) co_return std::unexpected(std::move(connected.error()));
    expire_at(deadline_);
    const std::string_view body = request_.body ? std::string_view(*request_.body) : std::string_view();
    const std::array<asio::const_buffer, 2> out{asio::buffer(*head), asio::buffer(body)};
    if (auto [ec, n] = co_await asio::async_write(stream_, out, kAsTuple); ec) {
      co_return std::unexpected(failure(transfer_failure_kind(ec), ec.message()));
    }
    if (auto read = co_await read_head(); !read) co_return std::unexpected(std::move(read.error()));
    co_return co_await read_body();
  }

 private:
  void expire_at(std::optional<clock::time_point> at) {
    if (at) {
      stream_.expires_at(*at);
    } else {
      stream_.expires_never();
    }
  }

  asio::awaitable<std::expected<void, HttpFailure>> connect() {
    const std::chrono::milliseconds limit = request_.connect_timeout.value_or(request_.timeout);
    std::optional<clock::time_point> until = deadline_;
    if (limit.count() > 0) until = std::min(until.value_or(clock::time_point::max()), clock::now() + limit);
    expire_at(until);
    auto [ec, endpoint] = co_await stream_.async_connect(target_.endpoints, kAsTuple);
    if (ec) co_return std::unexpected(failure(connect_failure_kind(ec), ec.message()));
    stream_.socket().set_option(tcp::no_delay(true), ec);
    co_return std::expected<void, HttpFailure>{};
  }

  // The final head, past any interim (1xx) answers.
  asio::awaitable<std::expected<void, HttpFailure>> read_head() {
    for (;;) {
      parser_.emplace();
      parser_->header_limit(kMaxHeadBytes);
      parser_->body_limit(boost::none);  // judged once the head is read
      if (request_.method == "HEAD") parser_->skip(true);
      auto [ec, n] = co_await http::async_read_header(stream_, buffer_, *parser_, kAsTuple);
      if (ec) co_return std::unexpected(failure(transfer_failure_kind(ec), ec.message()));
      const unsigned status = parser_->get().result_int();
      if (status / 100 != 1 || status == 101) break;
    }
    response_.status = static_cast<int>(parser_->get().result_int());
    for (const auto& field : parser_->get()) {
      response_.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    co_return std::expected<void, HttpFailure>{};
  }

  bool keeps_body() const {
    const int status = response_.status;
    return request_.method != "HEAD" && status != 204 && status != 304 &&
           !(request_.skip_error_body && !vexa::http::success_status(status));
  }

  HttpFailure failure_after_head(HttpFailureKind kind, std::string text) const {
    HttpFailure f{kind, std::move(text), response_.status};
    f.headers = response_.headers;
    return f;
  }

  HttpFailure too_large() const {
    return failure_after_head(HttpFailureKind::kTooLarge,
                              request_.too_large_text.empty()
                                  ? fmt::format("response body exceeds {} bytes", request_.max_body_bytes)
                                  : request_.too_large_text);
  }

  asio::awaitable<HttpResult> read_body() {
    if (!keeps_body()) co_return std::move(response_);
    if (const auto declared = parser_->content_length(); declared && *declared > request_.max_body_bytes) {
      co_return std::unexpected(too_large());
    }
    if (!parser_->is_done()) {
      parser_->body_limit(request_.max_body_bytes);
      auto [ec, n] = co_await http::async_read(stream_, buffer_, *parser_, kAsTuple);
      if (ec == http::error::body_limit) co_return std::unexpected(too_large());
      if (ec) co_return std::unexpected(failure_after_head(transfer_failure_kind(ec), ec.message()));
    }
    response_.body = std::move(parser_->get().body());
    co_return std::move(response_);
  }

  // constant after construction
  const HttpRequest& request_;
  const Target target_;
  std::optional<clock::time_point> deadline_;

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  HttpResponse response_;
};

class DirectHttpClient final : public vexa::http::HttpClient {
 public:
  explicit DirectHttpClient(std::unique_ptr<vexa::http::HttpClient> fallback) : fallback_(std::move(fallback)) {}

  asio::awaitable<HttpResult> send(HttpRequest request) override {
    co_return co_await fallback_->send(std::move(request));
  }

  HttpResult send_blocking(const HttpRequest& request) override {
    auto target = direct(request) ? plain_target(request.url) : std::nullopt;
    if (!target) return fallback_->send_blocking(request);
    core::assert_may_block();
    asio::io_context io(1);
    Exchange exchange(io, request, std::move(*target));
    std::optional<HttpResult> result;
    asio::co_spawn(io, exchange.run(), [&result](std::exception_ptr e, HttpResult r) {
      if (e) std::rethrow_exception(e);
      result = std::move(r);
    });
    io.run();
    return std::move(*result);
  }

 private:
  // constant after construction
  const std::unique_ptr<vexa::http::HttpClient> fallback_;
};

}  // namespace

std::unique_ptr<vexa::http::HttpClient> make_direct_http_client(std::unique_ptr<vexa::http::HttpClient> fallback) {
  return std::make_unique<DirectHttpClient>(std::move(fallback));
}

}  // namespace vexa::server::net
