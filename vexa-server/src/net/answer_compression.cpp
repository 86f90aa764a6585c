#include "vexa-server/src/net/answer_compression.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-server/src/net/compress.hpp"

namespace vexa::server::net {

namespace {

// The gzip streams of the answers compressed last, newest first, at most
// kEntries of them and kBytes together.
class GzipCache {
 public:
  std::optional<std::string> find(std::string_view digest) {
    std::scoped_lock lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.digest == digest) return e.packed;
    }
    return std::nullopt;
  }

  void keep(std::string digest, const std::string& packed) {
    if (packed.size() > kBytes) return;
    std::scoped_lock lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.digest == digest) return;
    }
    entries_.push_front(Entry{std::move(digest), packed});
    bytes_ += packed.size();
    while (entries_.size() > kEntries || bytes_ > kBytes) {
      bytes_ -= entries_.back().packed.size();
      entries_.pop_back();
    }
  }

 private:
  static constexpr std::size_t kEntries = 8;
  static constexpr std::size_t kBytes = 32 * 1024 * 1024;

  struct Entry {
    std::string digest;
    std::string packed;
  };

  std::mutex mutex_;
  // guarded by `mutex_`
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
};

GzipCache& cache() {
  static GzipCache kept;
  return kept;
}

// At most this many compressions run at once: they take whole cores for
// tens of milliseconds each, and the I/O threads must keep theirs. One that
// waited finds the stream of the same bytes compressed meanwhile.
constexpr std::ptrdiff_t kAtOnce = 2;

std::counting_semaphore<kAtOnce>& slots() {
  static std::counting_semaphore<kAtOnce> free(kAtOnce);
  return free;
}

std::optional<std::string> packed_of(std::string_view body) {
  // Megabytes of answer take tens of milliseconds to compress: never on an
  // I/O thread.
  core::assert_may_block();
  std::string digest = core::sha256(body);
  if (auto kept = cache().find(digest)) return kept;
  slots().acquire();
  std::optional<std::string> packed = cache().find(digest);
  if (!packed) {
    packed = gzip(body);
    if (packed) cache().keep(std::move(digest), *packed);
  }
  slots().release();
  return packed;
}

}  // namespace

namespace {

Response shared_json(std::shared_ptr<const std::string> bytes) {
  Response res = Response::json_text(kHttpOk, std::string());
  res.shared_body = std::move(bytes);
  return res;
}

}  // namespace

Response KeptJson::answer(bool client_accepts_gzip) const {
  // The rule of compressible() for a JSON answer of these bytes.
  if (!client_accepts_gzip || bytes_->size() <= kCompressAbove) return shared_json(bytes_);
  core::assert_may_block();
  std::scoped_lock lock(gzip_mutex_);
  if (!gzip_tried_) {
    gzip_tried_ = true;
    slots().acquire();
    if (auto packed = gzip(*bytes_)) gzip_ = std::make_shared<const std::string>(std::move(*packed));
    slots().release();
  }
  // zlib failed: the session tries again as for any answer.
  if (!gzip_) return shared_json(bytes_);
  Response res = shared_json(gzip_);
  res.headers.add("vary", "Accept-Encoding");
  res.headers.add("content-encoding", "gzip");
  return res;
}

asio::awaitable<void> compress_large_json_off_thread(Response& res, bool client_accepts_gzip, core::BlockingPool pool) {
  if (!compressible(res)) co_return;
  res.headers.add("vary", "Accept-Encoding");
  if (!client_accepts_gzip) co_return;
  const std::string_view body = res.body_bytes();
  auto pack = [body] { return packed_of(body); };
  std::optional<std::string> packed = co_await pool.run(pack);
  if (!packed) co_return;
  res.body = std::move(*packed);
  res.shared_body.reset();
  res.headers.add("content-encoding", "gzip");
}

}  // namespace vexa::server::net
