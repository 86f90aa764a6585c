#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::testing {

struct ClientResponse {
  int status = 0;
  net::Headers headers;
  std::string body;
  bool keep_alive = true;
};

// A keep-alive HTTP/1.1 client on 127.0.0.1 for the tests. Every operation
// gives up after `timeout` (the test then fails instead of hanging).
class HttpTestClient {
 public:
  // A `receive_buffer` above 0 sets the socket's receive buffer (bytes)
  // before connecting: a client that stops reading then stalls the server's
  // writes soon.
  explicit HttpTestClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                          int receive_buffer = 0);
  ~HttpTestClient();

  // One request on the connection; `host` is sent unless `headers` has one.
  // nullopt when the connection failed or timed out.
  std::optional<ClientResponse> request(const std::string& method, const std::string& target,
                                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                                        std::string body = {});
  // Sends raw bytes, then reads one response, answering HEAD-style (no body) when `no_body`.
  std::optional<ClientResponse> raw(const std::string& bytes, bool no_body = false);
  // Writes without reading; false on failure.
  bool send_raw(const std::string& bytes);
  // Reads raw bytes until `marker` has arrived; everything read, or nullopt
  // when the connection ended or timed out first.
  std::optional<std::string> read_until(const std::string& marker);
  // True when the server closes the connection within the timeout (bytes
  // that still arrive are dropped).
  bool wait_closed();
  // Whether bytes from the server wait to be read, without waiting.
  bool answer_waiting();
  // Reads `count` bytes or until the connection ends, pausing `pause`
  // between reads of at most `piece` bytes (a slow reader); the bytes read.
  std::size_t read_slowly(std::size_t count, std::size_t piece, std::chrono::milliseconds pause);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A server on 127.0.0.1 with its own runtime, for the tests; stopped (with
// two seconds of drain) when destroyed.
class TestServer {
 public:
  TestServer(net::Router router, net::HttpServerOptions options);
  ~TestServer();
  std::uint16_t port() const { return server_->local_address().port; }
  net::HttpServer& server() { return *server_; }
  core::AsyncRuntime& runtime() { return runtime_; }
  // True when `count` connections are open within `limit`.
  bool connections_reach(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool connections_reach_zero(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return connections_reach(0, limit);
  }

 private:
  core::AsyncRuntime runtime_{4, 2};
  std::unique_ptr<net::HttpServer> server_;
};

// A WebSocket client on 127.0.0.1 for the tests.
class WebSocketTestClient {
 public:
  // A `receive_buffer` above 0 sets the socket's receive buffer (bytes)
  // before connecting, as for HttpTestClient.
  explicit WebSocketTestClient(std::chrono::milliseconds timeout = std::chrono::seconds(10), int receive_buffer = 0);
  ~WebSocketTestClient();

  // The handshake; the HTTP status of the answer (101 on success), 0 on failure.
  int connect(std::uint16_t port, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {});
  bool send(const std::string& text);
  // The next text message; nullopt when the connection closed (close_code()
  // then tells how) or timed out.
  std::optional<std::string> receive();
  bool close();
  int close_code() const;
  bool ping(const std::string& payload);
  // The payloads of the pongs that arrived during receive(), in order.
  std::vector<std::string> pongs() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::server::testing
