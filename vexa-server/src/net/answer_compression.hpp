#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// compress_large_json() (compress.hpp) for the sessions: the same headers and
// bytes, with the compression run on `pool`, never on the calling I/O
// thread (on the calling thread only when `pool` names no pool). An answer
// whose bytes equal those of one of the last few compressed (the same
// listing of an unchanged project and values) reuses their gzip stream;
// they are found by the SHA-256 of the plain bytes. Any thread; calls may
// overlap.
asio::awaitable<void> compress_large_json_off_thread(Response& res, bool client_accepts_gzip, core::BlockingPool pool);

// A JSON answer body that many answers send as it is (a listing kept while
// its inputs stay the same), and its gzip stream, made once by the first
// answer that goes to a client that accepts it. Shared between threads; the
// bytes never change.
class KeptJson {
 public:
  explicit KeptJson(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  // Bytes shared with their maker, who may write them again once nobody
  // else holds them (this object and the answers made of it included).
  explicit KeptJson(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  KeptJson(const KeptJson&) = delete;
  KeptJson& operator=(const KeptJson&) = delete;

  const std::string& bytes() const { return *bytes_; }

  // A 200 answer of the bytes with the headers and the body that
  // compress_large_json_off_thread() would give it for this client: the gzip
  // stream (compressed in the same slots on the first call, then kept) when
  // the client accepts it and the bytes are long enough, else the bytes, to
  // which the session adds its own `Vary`. The body is shared, not copied
  // (Response::shared_body): an answer keeps it alive while it is written,
  // also after this object is gone. Blocks: on the blocking pool.
  Response answer(bool client_accepts_gzip) const;

 private:
  const std::shared_ptr<const std::string> bytes_;
  mutable std::mutex gzip_mutex_;
  // guarded by `gzip_mutex_`
  mutable bool gzip_tried_ = false;
  mutable std::shared_ptr<const std::string> gzip_;
};

}  // namespace vexa::server::net
