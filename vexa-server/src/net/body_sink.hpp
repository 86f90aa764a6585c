#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// Where the bytes of one request body go: into memory up to `threshold`
// bytes, then (the whole body) into a BodyFile in `spool_dir`. One writer;
// any thread, but appending blocks once the body is in a file.
class BodySink {
 public:
  // `threshold`: the most bytes held in memory (UINT64_MAX: never a file);
  // `declared`: the body's Content-Length, when it has one (memory is
  // reserved for it at once when it fits).
  BodySink(std::uint64_t threshold, std::filesystem::path spool_dir, std::optional<std::uint64_t> declared);

  // True when the next append writes to a file (or makes one).
  bool writes_file(std::size_t next) const;
  // Error: the body file's (creating or writing it).
  core::Result<void> append(std::string_view bytes);
  // Hands the body to `req` (`body` or `body_file`).
  void into(Request& req);

 private:
  const std::uint64_t threshold_;
  const std::filesystem::path spool_dir_;
  std::string memory_;
  std::shared_ptr<BodyFile> file_;
};

}  // namespace vexa::server::net
