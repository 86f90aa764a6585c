// Compression of large answers off the I/O threads, and the reuse of the
// gzip stream of an answer whose bytes were compressed before.
#include "vexa-server/src/net/answer_compression.hpp"

#include <zlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/compress.hpp"

namespace vexa::server {
namespace {

std::string gunzip(std::string_view packed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// A JSON array of `count` records in which `digit` varies the values only.
std::string listing(std::size_t count, char digit) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ',';
    json += R"({"name":"TT_)" + std::to_string(i) + R"(","value":)" + digit + "}";
  }
  return json + "]";
}

class AnswerCompressionTest : public ::testing::Test {
 protected:
  Response compressed(const std::string& body, bool accepts = true) {
    Response res = Response::json_text(200, body);
    runtime_.block_on(compress_large_json_off_thread(res, accepts, runtime_.blocking()));
    return res;
  }

  core::AsyncRuntime runtime_{1, 2};
};

TEST_F(AnswerCompressionTest, AnswersAsTheSessionsDidAndReusesOnlyTheSameBytes) {
  const std::string first = listing(5000, '1');
  const std::string second = listing(5000, '2');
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
  EXPECT_EQ(gunzip(compressed(first).body), first);

  const Response refused = compressed(first, false);
  EXPECT_EQ(refused.body, first);
  EXPECT_FALSE(refused.headers.contains("content-encoding"));
  EXPECT_EQ(refused.headers.get("vary").value_or(""), "Accept-Encoding");

  const Response small = compressed("[1]");
  EXPECT_EQ(small.body, "[1]");
  EXPECT_FALSE(small.headers.contains("vary"));
}

}  // namespace
}  // namespace vexa::server
