#include "vexa-server/src/net/connection_table.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vexa::server::net {

namespace {

// Lower goes first; kBusy is never chosen.
std::optional<int> eviction_rank(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::kIdle: return 0;
    case ConnectionPhase::kHead: return 1;
    case ConnectionPhase::kBody: return 2;
    case ConnectionPhase::kStreaming: return 3;
    case ConnectionPhase::kBusy: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> ConnectionTable::admit(const std::string& peer_ip, bool loopback, Evict evict) {
  std::vector<Evict> victims;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    const bool counted = !loopback && !peer_ip.empty();
    if (counted) {
      const auto peer = per_peer_.find(peer_ip);
      if (peer != per_peer_.end() && peer->second >= limits_.max_per_remote_peer) return std::nullopt;
    }
    while (entries_.size() >= limits_.max_connections) {
      const auto it = pick_victim();
      if (it == entries_.end()) break;
      victims.push_back(std::move(it->second.evict));
      erase(it);
    }
    if (entries_.size() >= limits_.max_connections) {
      // Nothing more can go; the victims chosen are still closed.
      id = 0;
    } else {
      id = next_id_++;
      auto cell = std::make_shared<PhaseCell>();
      cell->set(ConnectionPhase::kHead);
      entries_.emplace(id, Entry{counted ? peer_ip : std::string(), std::move(cell), std::move(evict)});
      if (counted) ++per_peer_[peer_ip];
    }
  }
  for (Evict& victim : victims) victim();
  if (id == 0) return std::nullopt;
  return id;
}

void ConnectionTable::set_max_connections(std::size_t max_connections) {
  std::lock_guard lock(mutex_);
  limits_.max_connections = std::max<std::size_t>(max_connections, 1);
}

std::size_t ConnectionTable::max_connections() const {
  std::lock_guard lock(mutex_);
  return limits_.max_connections;
}

void ConnectionTable::set_phase(std::uint64_t id, ConnectionPhase phase) { phase_cell(id)->set(phase); }

std::shared_ptr<ConnectionTable::PhaseCell> ConnectionTable::phase_cell(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::make_shared<PhaseCell>();
  return it->second.cell;
}

void ConnectionTable::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it != entries_.end()) erase(it);
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::unordered_map<std::uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::pick_victim() {
  auto best = entries_.end();
  int best_rank = 0;
  Clock::rep best_since = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const auto& cell = *it->second.cell;
    const auto rank = eviction_rank(cell.phase.load(std::memory_order_relaxed));
    if (!rank) continue;
    const auto since = cell.since.load(std::memory_order_relaxed);
    if (best == entries_.end() || *rank < best_rank || (*rank == best_rank && since < best_since)) {
      best = it;
      best_rank = *rank;
      best_since = since;
    }
  }
  return best;
}

void ConnectionTable::erase(std::unordered_map<std::uint64_t, Entry>::iterator it) {
  if (!it->second.peer.empty()) {
    const auto peer = per_peer_.find(it->second.peer);
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  }
  entries_.erase(it);
}

}  // namespace vexa::server::net
