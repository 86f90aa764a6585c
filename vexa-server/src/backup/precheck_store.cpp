#include "vexa-server/src/backup/precheck_store.hpp"

#include <algorithm>
#include <utility>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"

namespace vexa::server::backup {

namespace {

constexpr std::size_t kTokenBytes = 12;

std::uint64_t bytes_of(const ProjectFileSet& files) {
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : files) total += name.size() + bytes.size();
  return total;
}

}  // namespace

std::string new_precheck_token() { return core::hex_encode(core::random_bytes(kTokenBytes)); }

PrecheckStore::PrecheckStore(Clock clock, std::size_t max_records, std::uint64_t max_bytes)
    : clock_(std::move(clock)), max_records_(max_records), max_bytes_(max_bytes) {}

void PrecheckStore::drop_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) {
    const bool expired = now - item.second.record.created >= kPrecheckLife;
    if (expired) bytes_ -= item.second.bytes;
    return expired;
  });
}

void PrecheckStore::put(std::string token, ImportPrecheck record) {
  const auto now = clock_();
  record.created = now;
  const std::uint64_t bytes = bytes_of(record.files);
  std::lock_guard lock(mutex_);
  drop_expired(now);
  if (auto old = entries_.find(token); old != entries_.end()) {
    bytes_ -= old->second.bytes;
    entries_.erase(old);
  }
  const std::string kept = token;
  entries_.emplace(std::move(token), Entry{std::move(record), next_order_++, bytes});
  bytes_ += bytes;
  while (entries_.size() > 1 && (entries_.size() > max_records_ || bytes_ > max_bytes_)) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == kept) continue;
      if (oldest == entries_.end() || it->second.order < oldest->second.order) oldest = it;
    }
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
}

std::optional<ImportPrecheck> PrecheckStore::take(std::string_view token) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  const auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  bytes_ -= it->second.bytes;
  ImportPrecheck out = std::move(it->second.record);
  entries_.erase(it);
  return out;
}

std::size_t PrecheckStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

PrecheckStore& precheck_store() {
  static PrecheckStore store;
  return store;
}

}  // namespace vexa::server::backup
