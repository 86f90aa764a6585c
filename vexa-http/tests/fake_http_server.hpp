#pragma once

// A scripted HTTP/1.1 server for tests of outgoing HTTP: it listens on
// 127.0.0.1 on a free port, answers each path with the answer scripted for it
// (404 for any other) and records every request. Link `vexa_fake_http`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::testing {

struct FakeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // sent with Content-Length
  // When not empty: sent instead of `body` as a chunked answer, one piece
  // after another, `chunk_delay` apart.
  std::vector<std::string> chunks{};
  std::chrono::milliseconds chunk_delay{0};
  // A stalled server: waits this long before the head ...
  std::chrono::milliseconds head_delay{0};
  // ... or after the head, before the body.
  std::chrono::milliseconds body_delay{0};
  // True: the connection is closed after the last chunk, without the final
  // empty chunk (a server that dies in mid-answer).
  bool cut_off = false;
  // When not empty: these bytes exactly, in place of the whole answer (head
  // included); the connection is then closed.
  std::string raw{};
};

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: "/a?b", or "http://host/a" through a proxy
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;

class FakeHttpServer {
 public:
  // Starts listening and serving on a thread of its own; throws when no port
  // can be bound.
  FakeHttpServer();
  // Stops serving; connections still open are closed.
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Scripts the answer to requests whose path is `path` (replacing an earlier
  // script). A handler runs on the server's thread.
  void on(std::string path, FakeAnswer answer);
  void on(std::string path, FakeHandler handler);

  // How many requests came for `path` so far, scripted or not.
  std::size_t count(std::string_view path) const;
  // Every request so far, in the order they arrived.
  std::vector<FakeRequest> requests() const;
  // How many connections were accepted so far (answers keep them open).
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t unused_loopback_port();

}  // namespace vexa::testing
