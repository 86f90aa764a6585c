// The request bodies of an HTTP session: read as the route says, held to its
// limit, the framing around the data held to the head limit.
#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/body_sink.hpp"
#include "vexa-server/src/net/error_body.hpp"
#include "vexa-server/src/net/http_session.hpp"
#include "vexa-server/src/net/http_write.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::net {

namespace {

// The piece of a body read from the parser before it is stored.
constexpr std::size_t kBodyPiece = 64 * 1024;

std::size_t field_bytes(const http::request<http::buffer_body, ArenaFields>& msg, std::size_t skip) {
  std::size_t bytes = 0;
  for (const auto& field : msg) {
    if (skip > 0) {
      --skip;
      continue;
    }
    bytes += field.name_string().size() + field.value().size() + 4;
  }
  return bytes;
}

std::size_t field_count(const http::request<http::buffer_body, ArenaFields>& msg) {
  return static_cast<std::size_t>(std::distance(msg.begin(), msg.end()));
}

Response too_large_head() { return Response::text(431, "Request Header Fields Too Large"); }

// The refusal of a body whose read ended with `ec`; none when nobody is
// left to answer (the connection broke).
std::optional<Response> refusal_of(const error_code& ec) {
  if (ec == http::error::body_limit) return refuse_unread_body(BodyStatus::kTooLarge, {});
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return too_large_head();
  if (is_parse_error(ec) && ec != http::error::partial_message)
    return refuse_unread_body(BodyStatus::kUnreadable, ec.message());
  return std::nullopt;
}

}  // namespace

asio::awaitable<HttpSession::BodyOutcome> HttpSession::read_body(BodyParser& parser, Request& req, BodyRule rule,
                                                                 unsigned version, bool continue_expected,
                                                                 std::size_t head_bytes) {
  const auto length = parser.content_length();
  // Refused before any handler runs, also on a route that would read none:
  // a handler that ignores its body must not act on a request that is over
  // its limit.
  if (length && *length > rule.limit)
    co_return co_await refuse_body(refuse_unread_body(BodyStatus::kTooLarge, {}), version);
  // Before "100 Continue": a client that waits for it sends no byte of a
  // body that its head already has refused.
  if (rule.check || rule.guard) {
    if (auto refusal = co_await router_->check_head(req, rule))
      co_return co_await refuse_body(std::move(*refusal), version);
  }
  if (rule.use == BodyUse::kNone) co_return BodyOutcome::kLeft;
  parser.body_limit(rule.limit);
  if (continue_expected) {
    http::response<http::empty_body> go_on{http::status::continue_, version};
    http::response_serializer<http::empty_body> serializer(go_on);
    auto [wec] =
        co_await async_write_serialized(socket_, watchdog_, options_.write_timeout, serializer, false, kAsTuple);
    if (wec) co_return BodyOutcome::kGone;
  }

  // The parser buffers a chunk-size line and the trailer section whole
  // before it consumes them: the buffer is held to the head limit, and the
  // extensions of all chunk lines count against it with the head.
  framing_.used = head_bytes;
  parser.on_chunk_header(framing_);
  const std::size_t unlimited = buffer_.max_size();
  buffer_.max_size(std::max(kHeaderLimit, buffer_.size()));
  const std::size_t head_fields = field_count(parser.get());

  const std::uint64_t threshold =
      rule.use == BodyUse::kSpool ? options_.spool_threshold : std::numeric_limits<std::uint64_t>::max();
  std::optional<std::uint64_t> declared;
  if (length) declared = *length;
  // Only a body that may go to a file needs the folder (finding the
  // system's temporary folder asks the file system).
  std::filesystem::path spool_dir;
  if (rule.use == BodyUse::kSpool) {
    spool_dir = options_.spool_dir.empty() ? std::filesystem::temp_directory_path() : options_.spool_dir;
  }
  BodySink sink(threshold, std::move(spool_dir), declared);
  const auto deadline = std::chrono::steady_clock::now() + whole_body_limit(length.value_or(rule.limit));
  const PiecesRead pieces = co_await read_pieces(parser, sink, deadline);
  buffer_.max_size(unlimited);
  const error_code& ec = pieces.ec;

  if (!pieces.stored)
    co_return co_await refuse_body(error_body(500, "保存请求体失败，请检查数据目录所在磁盘的空间"), version);
  if (ec && watchdog_.expired()) {
    co_await write_refusal(http::status::request_timeout, "Request Timeout");
    co_return BodyOutcome::kGone;
  }
  if (ec) {
    auto refusal = refusal_of(ec);
    if (!refusal) co_return BodyOutcome::kGone;
    co_return co_await refuse_body(std::move(*refusal), version);
  }
  if (framing_.used + field_bytes(parser.get(), head_fields) > kHeaderLimit) {
    co_return co_await refuse_body(too_large_head(), version);
  }
  sink.into(req);
  co_return BodyOutcome::kRead;
}

asio::awaitable<HttpSession::PiecesRead> HttpSession::read_pieces(BodyParser& parser, BodySink& sink,
                                                                  std::chrono::steady_clock::time_point deadline) {
  // Each piece must come within the progress deadline, and all of them
  // within the whole-body deadline.
  // A body of declared length needs no more room than that (most are a few
  // hundred bytes); the bytes are written before they are read.
  const auto length = parser.content_length();
  const std::size_t piece_size =
      length ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*length, 1, kBodyPiece)) : kBodyPiece;
  const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
  std::size_t filled = 0;
  PiecesRead out;
  while (!out.ec && !parser.is_done()) {
    auto& body = parser.get().body();
    body.data = piece.get() + filled;
    body.size = piece_size - filled;
    body.more = true;
    std::size_t used = 0;
    if (buffer_.size() > 0) {
      // Bytes already here (most bodies come with their head) are parsed at
      // once: Beast's read would hand them over through the I/O context.
      used = parser.put(buffer_.data(), out.ec);
      buffer_.consume(used);
      if (out.ec == http::error::need_more) out.ec = {};
    }
    if (used == 0 && !out.ec) {
      const auto left = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), {});
      watchdog_.arm(std::min<std::chrono::steady_clock::duration>(options_.body_timeout, left));
      std::tie(out.ec, std::ignore) = co_await http::async_read_some(socket_, buffer_, parser, kAsTuple);
    }
    if (out.ec == http::error::need_buffer) out.ec = {};
    filled = static_cast<std::size_t>(static_cast<char*>(parser.get().body().data) - piece.get());
    if (filled == piece_size || (parser.is_done() && filled > 0)) {
      out.stored = co_await drain_to(sink, std::span<const char>(piece.get(), filled));
      filled = 0;
      if (!out.stored) break;
    }
  }
  watchdog_.disarm();
  co_return out;
}

void HttpSession::FramingBudget::operator()(std::uint64_t, std::string_view extensions, error_code& ec) {
  used += extensions.size();
  if (used > kHeaderLimit) ec = http::error::header_limit;
}

asio::awaitable<bool> HttpSession::drain_to(BodySink& sink, std::span<const char> bytes) {
  const std::string_view data(bytes.data(), bytes.size());
  core::Result<void> stored;
  if (options_.blocking && sink.writes_file(data.size())) {
    // Files are written off the I/O threads.
    auto write = [&sink, &data] { return sink.append(data); };
    stored = co_await options_.blocking.run(write);
  } else {
    stored = sink.append(data);
  }
  if (!stored) core::log::error("orvanta::http", "保存请求体失败：{}", stored.error().full());
  co_return stored.has_value();
}

asio::awaitable<HttpSession::BodyOutcome> HttpSession::refuse_body(Response res, unsigned version) {
  co_await write_last(std::move(res), version);
  co_return BodyOutcome::kRefused;
}

}  // namespace vexa::server::net
