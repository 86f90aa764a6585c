// gzip of large JSON answers: which Accept-Encoding values admit it, which
// answers qualify, a compressed answer on the wire, and the compression of
// the sessions off the I/O threads that reuses the stream of the same bytes.
#include "vexa-server/src/net/compress.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/answer_compression.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server::net {
namespace {

using testing::HttpTestClient;
using testing::TestServer;

// Inflates a whole gzip body in 16 KiB steps. Adding 16 to the window bits of 15 makes zlib expect
// a gzip header and trailer, so a raw deflate or zlib stream fails the checks here instead of
// passing as gzip.
std::string gunzip(std::string_view packed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // zlib declares next_in without const by default, hence the cast; inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  // Z_OK means that progress was made and more may follow. A truncated body ends the loop too:
  // with no input left, inflate makes no progress and returns Z_BUF_ERROR, which the Z_STREAM_END
  // check then reports.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the room left over, so the difference is what this step produced: 20000 bytes
    // come out as 16384 and then 3616.
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// A JSON list of `count` tag-like records, about 100 bytes each.
std::string tag_list(std::size_t count) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ',';
    // The values follow from the index alone (record 142 gets 994, record 143 gets 1001 % 1000 =
    // 1), so a second call with the same count rebuilds the same bytes to compare with.
    json += R"({"name":"TT_)" + std::to_string(i) + R"(","group":"默认分组","live":{"value":)" +
            std::to_string(i * 7 % 1000) + R"(,"quality":"good"}})";
  }
  return json + "]";
}

Headers accept(std::vector<std::string> values) {
  Headers h;
  // Each value becomes a header field of its own, so {"br", "gzip"} stands for two Accept-Encoding
  // lines and not for one joined list.
  for (auto& v : values) h.add("Accept-Encoding", std::move(v));
  return h;
}

TEST(AcceptsGzipTest, CodingsAndWeights) {
  // An empty list sends no header at all, while {""} sends one with an empty value. A weight of
  // zero refuses the coding however it is written, and an explicit "gzip;q=0" outranks a later
  // "*". A weight below that of identity still admits gzip, as in "identity;q=1, *;q=0.5".
  const struct {
    std::vector<std::string> values;
    bool expected;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZIP"}, true},
      {{"x-gzip"}, true},
      {{"gzip, deflate, br"}, true},
      {{"deflate, br"}, false},
      {{"br", "gzip"}, true},
      {{"*"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip;q=0.1"}, true},
      {{"*;q=0"}, false},
      {{"gzip;q=0, *"}, false},
      {{"identity;q=1, *;q=0.5"}, true},
      {{"gzipped"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets tell the cases apart in a failure message: no header prints nothing, an empty
    // one prints "[]".
    for (const auto& v : c.values) shown += "[" + v + "]";
    EXPECT_EQ(accepts_gzip(accept(c.values)), c.expected) << shown;
  }
}

TEST(CompressLargeJsonTest, OnlyLargeJsonPlainAnswersAreCompressed) {
  const std::string big = tag_list(2000);
  // Guards the premise: were the limit raised above this list, the checks below would fail for a
  // reason that has nothing to do with compression.
  ASSERT_GT(big.size(), kCompressAbove);

  Response res = Response::json_text(200, big);
  compress_large_json(res, true);
  EXPECT_EQ(res.headers.get("content-encoding").value_or(""), "gzip");
  EXPECT_EQ(res.headers.get("vary").value_or(""), "Accept-Encoding");
  EXPECT_EQ(gunzip(res.body), big);
  std::printf("gzip: %zu bytes of JSON -> %zu\n", big.size(), res.body.size());
  // Asks for better than five to one, written as a product so that no integer division rounds the
  // ratio.
  EXPECT_LT(res.body.size() * 5, big.size());

  // The answer varies with the header even for a client that did not ask.
  Response plain = Response::json_text(200, big);
  compress_large_json(plain, false);
  EXPECT_FALSE(plain.headers.contains("content-encoding"));
  EXPECT_EQ(plain.headers.get("vary").value_or(""), "Accept-Encoding");
  EXPECT_EQ(plain.body, big);

  // Exactly at the limit, which still counts as small: only a longer body is compressed.
  const std::string at_limit(kCompressAbove, ' ');
  Response small = Response::json_text(200, at_limit);
  Response text = Response::text(200, big);
  Response coded = Response::json_text(200, big);
  // An answer that already carries a coding must not be packed a second time, nor have its "br"
  // replaced.
  coded.headers.add("content-encoding", "br");
  Response borrowed = Response::json_text(200, "");
  // The bytes sit in static_body while body stays empty, so the comparison below shows that no
  // compressed copy was put into body. `big` lives until the end of the test, longer than this
  // response.
  borrowed.static_body = big;
  // Pointers, so that the call works on the responses themselves and `coded` can be looked at
  // again after the loop.
  for (Response* r : {&small, &text, &coded, &borrowed}) {
    const std::string before = r->body;
    compress_large_json(*r, true);
    EXPECT_EQ(r->body, before);
    EXPECT_FALSE(r->headers.contains("vary"));
  }
  EXPECT_EQ(coded.headers.get("content-encoding").value_or(""), "br");
}

asio::awaitable<Response> big_json(Request) { co_return Response::json_text(200, tag_list(3000)); }

TEST(CompressLargeJsonTest, TheWireCarriesTheCompressedBodyAndItsLength) {
  Router router;
  router.get("/big", big_json);
  TestServer server(std::move(router), HttpServerOptions{});
  HttpTestClient client(server.port());
  auto packed = client.request("GET", "/big", {{"accept-encoding", "gzip, deflate"}});
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->headers.get("content-encoding").value_or(""), "gzip");
  // The length has to be that of the packed bytes; with the length of the JSON a client would wait
  // for bytes that never come.
  EXPECT_EQ(packed->headers.get("content-length").value_or(""), std::to_string(packed->body.size()));
  EXPECT_EQ(gunzip(packed->body), tag_list(3000));

  // HEAD gives the GET headers, the compressed length included.
  auto head = client.request("HEAD", "/big", {{"accept-encoding", "gzip"}});
  ASSERT_TRUE(head);
  // Two missing headers would compare equal as well; the check of the GET length above rules that
  // out. The comparison also needs gzip to give the same size for the same JSON on both requests.
  EXPECT_EQ(head->headers.get("content-length"), packed->headers.get("content-length"));

  auto plain = client.request("GET", "/big");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->headers.contains("content-encoding"));
  EXPECT_EQ(plain->headers.get("vary").value_or(""), "Accept-Encoding");
  EXPECT_EQ(plain->body, tag_list(3000));
}

// A JSON array of `count` records in which `digit` varies the values only.
std::string listing(std::size_t count, char digit) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ',';
    // `digit` is a single character, so two listings of the same count have the same length
    // whatever digits they use.
    json += R"({"name":"TT_)" + std::to_string(i) + R"(","value":)" + digit + "}";
  }
  return json + "]";
}

class AnswerCompressionTest : public ::testing::Test {
 protected:
  Response compressed(const std::string& body, bool accepts = true) {
    Response res = Response::json_text(200, body);
    // The response is passed by reference and changed in place; block_on returns only when the
    // coroutine has ended, so the local outlives its use.
    runtime_.block_on(compress_large_json_off_thread(res, accepts, runtime_.blocking()));
    return res;
  }

  core::AsyncRuntime runtime_{1, 2};
};

TEST_F(AnswerCompressionTest, AnswersAsTheSessionsDidAndReusesOnlyTheSameBytes) {
  const std::string first = listing(5000, '1');
  const std::string second = listing(5000, '2');
  // Equal lengths are the point: a reuse that compared sizes alone would answer `second` with the
  // stream of `first`.
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GT(first.size(), kCompressAbove);

  Response direct = Response::json_text(200, first);
  compress_large_json(direct, true);
  const Response once = compressed(first);
  EXPECT_EQ(once.body, direct.body);
  EXPECT_EQ(once.headers.get("content-encoding").value_or(""), "gzip");
  EXPECT_EQ(once.headers.get("vary").value_or(""), "Accept-Encoding");

  // The same bytes again, then other bytes of the same length.
  EXPECT_EQ(compressed(first).body, once.body);
  const Response other = compressed(second);
  EXPECT_EQ(gunzip(other.body), second);
  // Back to the first bytes after others came between, so a stream remembered for `second` must
  // not be handed out here.
  EXPECT_EQ(gunzip(compressed(first).body), first);

  // A compressed stream of these bytes has just been made, yet a client that refuses gzip must get
  // the plain JSON.
  const Response refused = compressed(first, false);
  EXPECT_EQ(refused.body, first);
  EXPECT_FALSE(refused.headers.contains("content-encoding"));
  EXPECT_EQ(refused.headers.get("vary").value_or(""), "Accept-Encoding");

  const Response small = compressed("[1]");
  EXPECT_EQ(small.body, "[1]");
  EXPECT_FALSE(small.headers.contains("vary"));
}

TEST_F(AnswerCompressionTest, KeptBytesAnswerAsTheSessionsWould) {
  const KeptJson kept(listing(5000, '3'));
  // Follows the path of a served answer: kept.answer runs on the blocking pool, then the result
  // passes through the session's compression step, which must leave it as it is. The lambdas
  // borrow `kept`, which is declared first and outlives them.
  const auto answer = [&kept, this](bool accepts) {
    auto make = [&kept, accepts] { return kept.answer(accepts); };
    Response res = runtime_.block_on(runtime_.blocking().run(make));
    // What the session then does with it.
    runtime_.block_on(compress_large_json_off_thread(res, accepts, runtime_.blocking()));
    return res;
  };
  // The second `true` asks for the packed form again after a plain answer went out in between.
  for (const bool accepts : {true, false, true}) {
    SCOPED_TRACE(accepts);
    const Response got = answer(accepts);
    const Response fresh = compressed(kept.bytes(), accepts);
    EXPECT_EQ(got.body_bytes(), fresh.body);
    EXPECT_EQ(got.status, 200);
    // The fields are compared as a sequence, so their order counts as well as their names and
    // values.
    EXPECT_EQ(std::vector<Headers::Field>(got.headers.begin(), got.headers.end()),
              std::vector<Headers::Field>(fresh.headers.begin(), fresh.headers.end()));
  }
  EXPECT_EQ(gunzip(answer(true).body_bytes()), kept.bytes());

  // Short bytes are not worth compressing, here as in the session.
  const KeptJson small("[1]");
  auto make = [&small] { return small.answer(true); };
  Response res = runtime_.block_on(runtime_.blocking().run(make));
  runtime_.block_on(compress_large_json_off_thread(res, true, runtime_.blocking()));
  EXPECT_EQ(res.body_bytes(), "[1]");
  EXPECT_FALSE(res.headers.contains("vary"));
  EXPECT_FALSE(res.headers.contains("content-encoding"));
}

}  // namespace
}  // namespace vexa::server::net
