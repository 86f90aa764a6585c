// The head written at once beside the serializer's bytes for the same answer.
#include "vexa-server/src/net/plain_answer.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/span_body.hpp>

#include <optional>
#include <string>
#include <vector>

#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {
namespace {

// The whole answer as the HTTP session's serializer writes it.
std::string serialized(const Response& res, unsigned version, bool keep_alive) {
  using Body = http::span_body<const char>;
  // A view into the response, not a copy, so res has to outlive the message built over it.
  const std::string_view bytes = res.body_bytes();
  // The first tuple builds the body from the span, the second builds the header fields with their
  // allocator.
  http::response<Body, ArenaFields> message(std::piecewise_construct,
                                            std::make_tuple(Body::value_type(bytes.data(), bytes.size())),
                                            std::make_tuple(ArenaAllocator()));
  message.result(static_cast<http::status>(res.status));
  message.version(version);
  // insert keeps an earlier field of the same name, where set would replace it.
  for (const auto& [name, value] : res.headers) message.insert(name, value);
  // Comes after version, because whether a Connection field is needed depends on it: HTTP/1.1
  // stays open by default.
  message.keep_alive(keep_alive);
  // Adds Content-Length from the size of the span, so the body has to be in place by now.
  message.prepare_payload();
  http::response_serializer<Body, ArenaFields> serializer(message);
  std::string out;
  while (!serializer.is_done()) {
    error_code ec;
    std::size_t n = 0;
    // The serializer offers its output in pieces. The visitor copies a piece and notes its size,
    // and consume must then be told that size, or next would offer the same bytes again.
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
      n = beast::buffer_bytes(buffers);
    });
    EXPECT_FALSE(ec) << ec.message();
    if (ec) break;
    serializer.consume(n);
  }
  return out;
}

// Starts from an empty response, so the answer carries just the headers given, in their order and
// spelling.
Response answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  Response res = Response::empty(status);
  for (auto& [name, value] : headers) res.headers.add(std::move(name), std::move(value));
  res.body = std::move(body);
  return res;
}

TEST(PlainAnswerTest, TheHeadIsTheSerializersForEveryPlainAnswer) {
  static const std::string kKept = "{\"kept\":true}";
  Response shared = Response::json_text(200, "unused");
  // The shared body takes the place of "unused", so the head must announce 13 bytes and not 6.
  shared.shared_body = std::make_shared<const std::string>(kKept);
  Response fixed = Response::text(200, "unused");
  fixed.static_body = std::string_view("static bytes");
  struct Case {
    const char* name;
    Response res;
    unsigned version;
    bool keep_alive;
    // Whether append_plain_head is expected to write this answer; when false it must decline.
    bool plain;
  };
  // The limit is inclusive, so one byte more is declined. Also declined are names that repeat when
  // case is ignored ("a" and "A"), headers that frame the message themselves, statuses 101, 204
  // and 304, a closing connection and HTTP/1.0.
  const std::vector<Case> cases = {
      {"json", Response::json_text(200, R"({"a":1})"), 11, true, true},
      {"empty 200", answer(200, {}, ""), 11, true, true},
      {"text 421", Response::text(421, "不允许的主机名：x"), 11, true, true},
      {"404 without body", Response::empty(404), 11, true, true},
      {"202 without body", Response::empty(202), 11, true, true},
      {"status without a name", answer(299, {}, "x"), 11, true, true},
      {"fields in their case and order",
       answer(201, {{"X-Custom", "a b"}, {"cache-control", "no-store"}, {"ETag", "\"1\""}, {"x-empty", ""}}, "y"), 11,
       true, true},
      {"blanks around a value", answer(200, {{"x-pad", " a\t b \t"}, {"x-blank", " \t "}}, "z"), 11, true, true},
      {"shared body", shared, 11, true, true},
      {"static body", fixed, 11, true, true},
      {"body at the limit", answer(200, {}, std::string(kPlainAnswerBodyLimit, 'b')), 11, true, true},
      {"body past the limit", answer(200, {}, std::string(kPlainAnswerBodyLimit + 1, 'b')), 11, true, false},
      {"a name twice", answer(200, {{"a", "1"}, {"b", "2"}, {"A", "3"}}, "x"), 11, true, false},
      {"own content length", answer(200, {{"Content-Length", "1"}}, "x"), 11, true, false},
      {"own connection", answer(200, {{"connection", "keep-alive"}}, "x"), 11, true, false},
      {"own transfer encoding", answer(200, {{"transfer-encoding", "chunked"}}, "x"), 11, true, false},
      {"204", Response::empty(204), 11, true, false},
      {"304", Response::empty(304), 11, true, false},
      {"101", Response::empty(101), 11, true, false},
      {"closing", Response::text(200, "x"), 11, false, false},
      {"HTTP/1.0", Response::text(200, "x"), 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The five characters already there show that the head is appended, and that a declined answer
    // leaves the string untouched. They are cut off again with substr(5) before the comparison.
    std::pmr::string head("kept:");
    ASSERT_EQ(append_plain_head(head, c.res, c.version, c.keep_alive), c.plain);
    if (!c.plain) {
      EXPECT_EQ(head, "kept:");
      continue;
    }
    const std::string expected = serialized(c.res, c.version, c.keep_alive);
    const std::string written = std::string(head.substr(5)) + std::string(c.res.body_bytes());
    // Compared inside EXPECT_TRUE so that a failure prints 200 characters of each side and not a
    // body as large as the limit.
    EXPECT_TRUE(written == expected) << written.substr(0, 200) << "\n---\n" << expected.substr(0, 200);
  }
}

}  // namespace
}  // namespace vexa::server::net
