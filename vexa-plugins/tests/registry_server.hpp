#pragma once

// The loopback registry of the tests: a FakeHttpServer (link vexa_fake_http)
// whose paths give the answers a registry client must cope with. It speaks
// plain http on 127.0.0.1, which the address rule admits as insecure.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vexa-http/tests/fake_http_server.hpp"

namespace vexa::testing {

class RegistryServer {
 public:
  // The paths, for a client whose byte limit is `limit`:
  //   /missing 404, /broken 500, /empty 204 without body;
  //   /exact a body of `limit` bytes;
  //   /over a Content-Length one byte above it, the body held back for good;
  //   /chunked-over a chunked body one byte above it;
  //   /cut a chunked body broken off in the middle;
  //   /chain<n>/0 a chain of n redirects ending in /chain<n>/<n> ("end"), for n 4 and 5;
  //   /to-public a redirect to http://8.8.8.8/;
  //   /slow an answer held back for good.
  explicit RegistryServer(std::size_t limit) {
    using namespace std::chrono_literals;
    http_.on("/missing", FakeAnswer{.status = 404, .body = "not here"});
    http_.on("/broken", FakeAnswer{.status = 500, .body = "failed"});
    http_.on("/empty", FakeAnswer{.status = 204});
    http_.on("/exact", FakeAnswer{.body = std::string(limit, 'e')});
    http_.on("/over", FakeAnswer{.body = std::string(limit + 1, 'o'), .body_delay = 60s});
    const std::string half((limit + 1) / 2, 'c');
    http_.on("/chunked-over", FakeAnswer{.chunks = {half, std::string(limit + 1 - half.size(), 'c')}});
    http_.on("/cut", FakeAnswer{.chunks = {"first piece"}, .cut_off = true});
    for (const std::size_t hops : {4u, 5u}) {
      for (std::size_t i = 0; i < hops; ++i) {
        http_.on(fmt::format("/chain{}/{}", hops, i),
                 FakeAnswer{.status = 302, .headers = {{"Location", fmt::format("/chain{}/{}", hops, i + 1)}}});
      }
      http_.on(fmt::format("/chain{}/{}", hops, hops), FakeAnswer{.body = "end"});
    }
    http_.on("/to-public", FakeAnswer{.status = 302, .headers = {{"Location", "http://8.8.8.8/"}}});
    http_.on("/slow", FakeAnswer{.body = "late", .head_delay = 60s});
  }

  std::string url(std::string_view path) const { return http_.url(path); }
  FakeHttpServer& http() { return http_; }

 private:
  FakeHttpServer http_;
};

}  // namespace vexa::testing
