// Request bodies over real connections: what a route reads, the limits that
// stop a body before any handler runs, the bound on what the parser buffers
// around the data (chunk extensions, trailers), and large bodies on disk.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/http_test_handlers.hpp"
#include "vexa-server/tests/resident_memory.hpp"

namespace vexa::server::net {
namespace {

using testing::body_size;
using testing::HttpTestClient;
using testing::TestServer;
using namespace std::chrono_literals;

constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

// The byte at `offset` of the generated uploads.
char upload_byte(std::uint64_t offset) { return static_cast<char>('a' + offset % 23); }

// Where the body of a spooling route was, its size, and whether its first
// and last mebibyte are the bytes that were sent.
asio::awaitable<Response> upload_check(Request req) {
  auto body = read_spooled_body(req);
  if (!body) co_return std::move(body.error());
  const std::uint64_t size = body->size();
  bool same = true;
  std::vector<char> piece(1024 * 1024);
  for (const std::uint64_t start : {std::uint64_t{0}, size > piece.size() ? size - piece.size() : 0}) {
    const long n = body->read_at(start, piece);
    if (n < 0) co_return Response::text(500, "read failed");
    for (long i = 0; i < n; ++i) same = same && piece[static_cast<std::size_t>(i)] == upload_byte(start + i);
  }
  co_return Response::text(200,
                           fmt::format("{} {} {}", req.body_file ? "file" : "memory", size, same ? "same" : "changed"));
}

struct Counted {
  std::atomic<int> runs{0};
};

Router body_routes(std::shared_ptr<Counted> counted) {
  Router router;
  auto count = [counted](Request) -> asio::awaitable<Response> {
    ++counted->runs;
    co_return Response::text(200, "ran");
  };
  router.post("/size", body_size)
      .post("/ignores-body", count)
      .post("/no-body", count, RouteOptions{kDefaultBodyLimit, BodyUse::kNone})
      .post("/upload", upload_check, RouteOptions{kPackageLimit, BodyUse::kSpool});
  return router;
}

HttpServerOptions spooling_into(const std::filesystem::path& dir) {
  HttpServerOptions options;
  options.spool_dir = dir;
  return options;
}

using HttpBodyTest = vexa::testing::TempDirTest;

TEST_F(HttpBodyTest, ChunkLinesAndTrailersAreHeldToTheHeadLimit) {
  auto counted = std::make_shared<Counted>();
  TestServer server(body_routes(counted), spooling_into(dir_));
  const std::string head = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string many_extensions;
  for (int i = 0; i < 20; ++i) many_extensions += "1;e=" + std::string(4 * 1024, 'x') + "\r\na\r\n";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"an extension that never ends", "1;" + std::string(1024 * 1024, 'e'), 431, ""},
      {"a trailer field that never ends", "1\r\na\r\n0\r\nX-Trailer: " + std::string(1024 * 1024, 't'), 431, ""},
      {"extensions that add up beyond the limit", many_extensions + "0\r\n\r\n", 431, ""},
      {"a short extension and a trailer", "3;name=value\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", 200, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(server.port(), 5s);
    (void)client.send_raw(head + c.body);  // the server may close before the last bytes
    const auto answer = client.raw("");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.answer);
    } else {
      EXPECT_FALSE(answer->keep_alive);
    }
  }
}

TEST_F(HttpBodyTest, EndlessChunkExtensionsCostBoundedMemory) {
  auto counted = std::make_shared<Counted>();
  TestServer server(body_routes(counted), spooling_into(dir_));
  // Made before the first sample, so that only the server's share can grow.
  const std::string head = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;";
  const std::string piece(64 * 1024, 'e');
  constexpr int kClients = 4;
  constexpr int kPieces = 128;  // 8 MiB of one extension per client
  // The client threads start before the first sample too: a thread costs
  // memory of its own (more so under the sanitizer).
  std::latch connected(kClients + 1);
  std::atomic<int> sending{kClients};
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&] {
      HttpTestClient client(server.port(), 10s);
      bool open = client.send_raw(head);
      connected.arrive_and_wait();
      for (int i = 0; i < kPieces && open; ++i) open = client.send_raw(piece);
      --sending;
      const auto answer = client.raw("");
      return answer ? answer->status : 0;
    }));
  }
  std::this_thread::sleep_for(50ms);
  const std::size_t before = testing::heap_held_bytes();
  connected.arrive_and_wait();
  // Sampled while the bytes flow: what the server holds for them shows here.
  const auto [peak, samples] = testing::peak_resident_while(sending, before, 1ms, testing::heap_held_bytes);
  for (auto& c : clients) EXPECT_EQ(c.get(), 431);
  EXPECT_GT(samples, 3) << "the flood lasted long enough to be sampled";
  // The heap (not the resident size, which the sanitizer's quarantine of
  // freed memory inflates) holds about 0.25 MiB more while the flood lasts;
  // 32 MiB and more when the parser buffers the extensions.
  EXPECT_LT(peak, before + 4 * 1024 * 1024) << "32 MiB were sent as chunk extensions";
}

TEST_F(HttpBodyTest, BodiesOverTheLimitRunNoHandler) {
  auto counted = std::make_shared<Counted>();
  TestServer server(body_routes(counted), spooling_into(dir_));
  const std::string over = std::to_string(kDefaultBodyLimit + 1);
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"a declared length over the limit",
       "POST /ignores-body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + over + "\r\n\r\n"},
      {"a route that reads no body",
       "POST /no-body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + over + "\r\n\r\n"},
      {"chunks that grow over the limit",
       "POST /ignores-body HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\r\n", kDefaultBodyLimit + 1) + std::string(kDefaultBodyLimit + 1, 'b') + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(server.port(), 5s);
    (void)client.send_raw(c.request);
    const auto answer = client.raw("");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->body, "Failed to buffer the request body: length limit exceeded");
  }
  EXPECT_EQ(counted->runs.load(), 0);
}

TEST_F(HttpBodyTest, BodiesOfEveryLengthArriveWholeInOrder) {
  Router router;
  router.post("/echo", [](Request req) -> asio::awaitable<Response> { co_return Response::text(200, req.body); });
  TestServer server(std::move(router), spooling_into(dir_));
  HttpTestClient client(server.port(), 30s);
  // Around the size of the pieces a body is read in, declared and chunked,
  // one after the other on one connection.
  for (const std::size_t length : {1u, 2u, 300u, 65'535u, 65'536u, 65'537u, 131'072u, 200'003u}) {
    SCOPED_TRACE(length);
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i) body[i] = upload_byte(i * 7 + length);
    const auto declared = client.request("POST", "/echo", {}, body);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->status, 200);
    EXPECT_TRUE(declared->body == body) << declared->body.size();
    const auto chunked =
        client.raw(fmt::format("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "{:x}\r\n{}\r\n0\r\n\r\n",
                               length, body));
    ASSERT_TRUE(chunked);
    EXPECT_TRUE(chunked->body == body) << chunked->body.size();
  }
}

// Requests sent in one write: each body ends where its framing says, and
// what follows it is the next request; a body whose rest comes later is
// read whole.
TEST_F(HttpBodyTest, PipelinedBodiesEndWhereTheirFramingSays) {
  Router router;
  router.post("/echo",
              [](Request req) -> asio::awaitable<Response> { co_return Response::text(200, "<" + req.body + ">"); });
  TestServer server(std::move(router), spooling_into(dir_));
  HttpTestClient client(server.port(), 30s);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_TRUE(client.send_raw(head + "Content-Length: 5\r\n\r\nfirst" + head +
                              "Transfer-Encoding: chunked\r\n\r\n3\r\nsec\r\n3\r\nond\r\n0\r\n\r\n" + head +
                              "Content-Length: 11\r\n\r\nthi"));
  ASSERT_TRUE(client.send_raw("rd-body!"));
  const std::optional<std::string> answers = client.read_until("<third-body!>");
  ASSERT_TRUE(answers);
  const std::size_t first = answers->find("<first>");
  const std::size_t second = answers->find("<second>");
  ASSERT_NE(first, std::string::npos) << *answers;
  ASSERT_NE(second, std::string::npos) << *answers;
  EXPECT_LT(first, second);
  EXPECT_LT(second, answers->find("<third-body!>"));
}

TEST_F(HttpBodyTest, ARouteThatReadsNoBodyAnswersBeforeIt) {
  auto counted = std::make_shared<Counted>();
  TestServer server(body_routes(counted), spooling_into(dir_));
  HttpTestClient client(server.port(), 2s);
  // Most of the body never comes: the answer does not wait for it.
  const auto answer = client.raw("POST /no-body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ran");
  EXPECT_FALSE(answer->keep_alive) << "the unread body ends the connection";
  EXPECT_TRUE(client.wait_closed());
}

// A spooling route whose head check lets only requests with `x-pass` on,
// behind the peer filter; the check notes whether it saw the stamped peer.
struct Guarded {
  std::atomic<int> runs{0};
  std::atomic<bool> saw_peer{false};
};

Router guarded_routes(std::shared_ptr<Guarded> guarded) {
  Router router;
  auto run = [guarded](Request) -> asio::awaitable<Response> {
    ++guarded->runs;
    co_return Response::text(200, "ran");
  };
  auto check = [guarded](const Request& req) -> asio::awaitable<std::optional<Response>> {
    guarded->saw_peer = req.headers.get(kPeerIpHeader) == "127.0.0.1";
    if (req.headers.contains("x-pass")) co_return std::nullopt;
    co_return Response::text(403, "refused by its head");
  };
  router.post("/guarded", run, RouteOptions{kPackageLimit, BodyUse::kSpool}, check);
  router.filter(insert_peer_ip);
  return router;
}

TEST_F(HttpBodyTest, AHeadCheckAnswersBeforeAByteOfTheBodyIsRead) {
  auto guarded = std::make_shared<Guarded>();
  TestServer server(guarded_routes(guarded), spooling_into(dir_));
  const std::string head = "POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 419430400\r\n";
  {
    // A client that waits for "100 Continue" gets the refusal instead and
    // never sends its body.
    HttpTestClient client(server.port());
    const auto answer = client.raw(head + "Expect: 100-continue\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "refused by its head");
    EXPECT_TRUE(client.wait_closed()) << "the unread body ends the connection";
  }
  {
    HttpTestClient client(server.port());
    const auto answer = client.raw(head + "\r\n" + std::string(64 * 1024, 'b'));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
  }
  EXPECT_EQ(guarded->runs, 0);
  EXPECT_TRUE(guarded->saw_peer) << "the check runs after the filters";
  std::size_t spooled = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++spooled;
  EXPECT_EQ(spooled, 0u);

  HttpTestClient client(server.port());
  const auto passed = client.request("POST", "/guarded", {{"x-pass", "1"}}, "abc");
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->status, 200);
  EXPECT_EQ(guarded->runs, 1);
}

TEST_F(HttpBodyTest, LargeUploadsGoToFilesAndTheHeapStaysSmall) {
  auto counted = std::make_shared<Counted>();
  TestServer server(body_routes(counted), spooling_into(dir_));
  {
    HttpTestClient small(server.port());
    const auto answer = small.request("POST", "/upload", {}, std::string(1000, 'a'));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "memory 1000 changed") << "the bytes of this body are all 'a'";
  }
  constexpr std::uint64_t kUpload = 400'000'000;
  constexpr int kUploads = 6;
  // The bytes to send, made before the first sample: the pattern repeats
  // every 23 bytes, so one piece whose length is a multiple of 23 serves
  // every offset.
  std::string piece(23 * 45'000, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = upload_byte(i);
  const std::string last = piece.substr(0, kUpload % piece.size());
  const std::size_t before = testing::heap_held_bytes();
  std::atomic<int> sending{kUploads};
  std::vector<std::future<std::string>> uploads;
  for (int u = 0; u < kUploads; ++u) {
    uploads.push_back(std::async(std::launch::async, [&] {
      HttpTestClient client(server.port(), 120s);
      bool sent = client.send_raw(
          fmt::format("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n", kUpload));
      for (std::uint64_t left = kUpload; left > 0 && sent;) {
        const std::string& bytes = left >= piece.size() ? piece : last;
        sent = client.send_raw(bytes);
        left -= bytes.size();
      }
      --sending;
      const auto answer = client.raw("");
      return answer ? answer->body : std::string("<no answer>");
    }));
  }
  const std::size_t peak = testing::peak_resident_while(sending, before, 5ms, testing::heap_held_bytes).peak;
  for (auto& u : uploads) EXPECT_EQ(u.get(), fmt::format("file {} same", kUpload));
  // About 7 MiB more on the heap (as measured in the test above); 2.4 GB
  // when the bodies are held in memory.
  EXPECT_LT(peak, before + 100 * 1024 * 1024) << "2.4 GB were uploaded at once";
  std::size_t left_behind = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++left_behind;
  EXPECT_EQ(left_behind, 0u) << "the body files have no names";
}

TEST_F(HttpBodyTest, TheWholeBodyDeadlineHasACeiling) {
  auto counted = std::make_shared<Counted>();
  HttpServerOptions options = spooling_into(dir_);
  options.body_min_rate = 1;  // at this rate the declared length would take years
  options.body_min_time = 200ms;
  options.body_max_time = 1s;
  TestServer server(body_routes(counted), options);
  HttpTestClient client(server.port(), 5s);
  ASSERT_TRUE(client.send_raw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n"));
  const auto began = std::chrono::steady_clock::now();
  // Steady progress: the progress deadline never fires.
  while (std::chrono::steady_clock::now() - began < 3s && client.send_raw(std::string(1024, 'a'))) {
    std::this_thread::sleep_for(50ms);
  }
  const auto answer = client.raw("");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
}

}  // namespace
}  // namespace vexa::server::net
