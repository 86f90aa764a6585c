#include "vexa-server/src/net/body_sink.hpp"

#include <utility>

namespace vexa::server::net {

BodySink::BodySink(std::uint64_t threshold, std::filesystem::path spool_dir, std::optional<std::uint64_t> declared)
    : threshold_(threshold), spool_dir_(std::move(spool_dir)) {
  if (declared && *declared <= threshold_) memory_.reserve(static_cast<std::size_t>(*declared));
}

bool BodySink::writes_file(std::size_t next) const { return file_ || memory_.size() + next > threshold_; }

core::Result<void> BodySink::append(std::string_view bytes) {
  if (!writes_file(bytes.size())) {
    memory_.append(bytes);
    return {};
  }
  if (!file_) {
    auto made = BodyFile::create(spool_dir_);
    if (!made) return core::fail(std::move(made.error()));
    file_ = std::move(*made);
    auto moved = file_->append(memory_);
    std::string().swap(memory_);
    if (!moved) return moved;
  }
  return file_->append(bytes);
}

void BodySink::into(Request& req) {
  if (file_) {
    req.body_file = std::move(file_);
  } else {
    req.body = std::move(memory_);
  }
}

}  // namespace vexa::server::net
