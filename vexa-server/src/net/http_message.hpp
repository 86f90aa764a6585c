#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-access/src/actor.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server::net {

class WebSocket;
class EventStream;

// The header fields of a request or response in the order received or set.
// Names compare without regard to ASCII case; a name may repeat.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  void add(std::string name, std::string value);
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Replaces every field named `name` by one field.
  void set(std::string name, std::string value);
  // Removes every field named `name`; returns how many there were.
  std::size_t erase(std::string_view name);

  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  std::size_t size() const { return fields_.size(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// A request body kept on disk instead of in memory: a file in the folder
// the server was given, created owner-only and unlinked at once, so that
// only its descriptor names it and nothing stays behind when the process
// ends. The file closes when the last handle goes. Writing is the HTTP
// layer's (one writer, before the request reaches a handler); reads may come
// from any thread.
class BodyFile {
 public:
  // A new empty file in `dir`. Error: "创建请求体临时文件失败：<dir>" with the
  // system error.
  static core::Result<std::shared_ptr<BodyFile>> create(const std::filesystem::path& dir);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // Appends `bytes`. Error: "写入请求体临时文件失败" with the system error.
  core::Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Up to `out.size()` bytes from `offset`: the count (0 at the end), or
  // -errno.
  long read_at(std::uint64_t offset, std::span<char> out) const;
  // For readers that take a descriptor (a zip reader); the file's own, not
  // to be closed.
  int descriptor() const { return fd_; }

 private:
  explicit BodyFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t size_ = 0;
};

// How far the HTTP layer got with the request body.
enum class BodyStatus {
  kComplete,    // `body` (or `body_file`) holds the whole body
  kTooLarge,    // the body is longer than the route's limit; `body` is empty
  kUnreadable,  // the body could not be read; `body_error` says why
};

// One request as handlers see it: plain data, no network types.
struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // request target as received
  // The target's path, still percent-encoded: up to the first '?', without
  // the scheme and authority of an absolute-form target ("/" when it has none).
  std::string path;
  std::string query;      // the target after the first '?', without it
  unsigned version = 11;  // HTTP version times ten, as received
  Headers headers;
  std::string body;
  // The body of a route that keeps large bodies on disk
  // (RouteOptions::body kSpool), when it is larger than the server's spool
  // threshold; `body` is then empty.
  std::shared_ptr<const BodyFile> body_file;
  BodyStatus body_status = BodyStatus::kComplete;
  std::string body_error;
  // The TCP peer of the connection that carried the request; absent when the
  // address could not be read.
  std::optional<SocketAddr> remote;
  // The canonical IP text of `remote` (an IPv4-mapped address as IPv4), which
  // the peer layer stamps; the HTTP layer computes it once per connection.
  // Empty: the peer layer derives it from `remote`.
  std::string peer_ip;
  // Path parameters of the matched route, percent-decoded, in template order.
  std::vector<std::pair<std::string, std::string>> params;
  // What the route's head check (router.hpp) keeps for this request while
  // it lives, such as a place among a bounded number of bodies in flight.
  std::shared_ptr<const void> head_hold;
  // Who made the request, as the route's access check found it (see
  // caller.hpp); none while access is off or before the check.
  std::shared_ptr<const access::Actor> actor;
  // Set once the route's access check has passed (before the body was
  // read), so that it is not run again when the handler is reached.
  bool access_checked = false;

  // Splits `target` into path and query.
  static Request make(std::string method, std::string target);

  std::optional<std::string_view> param(std::string_view name) const;
  // An `Upgrade: websocket` request (the handshake itself is checked on accept).
  bool is_websocket_upgrade() const;
};

// The authority ("host:port") of an absolute-form request target such as
// "http://host:port/api/x" (scheme "http" or "https" in any case); nullopt
// for every other target form.
std::optional<std::string_view> absolute_form_authority(std::string_view target);

// The inbound message limit of a WebSocket whose route asks for no other.
inline constexpr std::size_t kWebSocketMessageLimit = 64 * 1024;

struct WebSocketOptions {
  // A longer message from the client closes the connection (1009).
  std::size_t message_limit = kWebSocketMessageLimit;
  // The handler never receives: the client's messages are read and dropped.
  bool ignore_messages = false;
};

using WebSocketHandler = std::function<asio::awaitable<void>(std::shared_ptr<WebSocket>)>;
using EventStreamHandler = std::function<asio::awaitable<void>(EventStream&)>;

// The producer of an answer body whose length is known before the first
// byte (a large file read a piece at a time). The HTTP session calls it on
// the connection's strand, one call at a time; blocking reads belong on the
// blocking pool inside `next`.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // The next piece: at least one byte and at most what is left of the
  // announced length. An error, an empty piece or a longer one ends the
  // answer early and closes the connection.
  virtual asio::awaitable<core::Result<std::string>> next() = 0;
  // Runs exactly once for every answer the session received: after the last
  // piece (`whole` true), or with `whole` false when a write failed or made
  // no progress within the write deadline, a piece failed, or no body was
  // sent (a HEAD request). Must not throw.
  virtual asio::awaitable<void> finish(bool whole) = 0;
};

// The statuses of successful answers. A handler names these; the status of
// a failure comes from its error's kind (status_of), and only this
// layer writes other numbers.
inline constexpr int kHttpOk = 200;
inline constexpr int kHttpCreated = 201;
inline constexpr int kHttpAccepted = 202;

// One answer as handlers produce it. A plain response carries its whole body;
// setting `pieces` sends a body of known length produced in pieces; setting
// `on_websocket` or `on_event_stream` (see websocket.hpp and
// event_stream.hpp) turns it into a connection that the handler keeps talking on.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Bytes that live as long as the process (static data of the executable):
  // when set, they are sent instead of `body`, without a copy.
  std::optional<std::string_view> static_body;
  // Bytes that many answers send as they are (a kept listing): when set,
  // they are sent instead of `body`, without a copy, and stay alive while
  // any answer still writes them. They never change.
  std::shared_ptr<const std::string> shared_body;
  WebSocketHandler on_websocket;
  WebSocketOptions websocket;  // for `on_websocket`
  EventStreamHandler on_event_stream;
  // A body of `piece_length` bytes produced by `pieces`, sent with that
  // `content-length` instead of `body`, each write under the write deadline.
  std::shared_ptr<PieceSource> pieces;
  std::uint64_t piece_length = 0;

  // The bytes the answer sends: `static_body`, else `shared_body`, else `body`.
  std::string_view body_bytes() const;

  // A status with "text/plain; charset=utf-8" and `body`.
  static Response text(int status, std::string body);
  // A status with "application/json" and `json`, already serialised.
  static Response json_text(int status, std::string json);
  // A status with neither body nor content type.
  static Response empty(int status);
  // 405 without body, with the methods of `allow` (comma-separated) in its
  // `allow` header.
  static Response method_not_allowed(std::string allow);
};

}  // namespace vexa::server::net
