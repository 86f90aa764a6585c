#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vexa::server::net {

// What an open connection is doing, as far as making room for a new one goes.
enum class ConnectionPhase {
  kIdle,       // a keep-alive connection waiting for its next request
  kHead,       // waiting for a complete request head (also a fresh connection)
  kBody,       // reading a request body
  kBusy,       // running a handler or writing its answer
  kStreaming,  // a WebSocket or an event stream
};

// The admission table of one listener: the open connections with their peer
// and phase. It keeps the connection count under a cap and each remote peer
// under its own cap, and when the table is full makes room by evicting first
// an idle keep-alive connection, then the one that has waited longest for a
// complete head, then the one that has read a body longest, then the oldest
// stream (a WebSocket watcher or an event stream, so that watchers cannot
// lock out every other client); connections that run a handler are never
// evicted. Thread-safe.
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Evict = std::function<void()>;  // closes the connection; any thread
  // What a connection is doing and since when, written by its owner without
  // the table's lock (a connection changes phase several times per request)
  // and read under it when a victim is picked.
  struct PhaseCell {
    std::atomic<ConnectionPhase> phase{ConnectionPhase::kHead};
    std::atomic<Clock::rep> since{0};

    void set(ConnectionPhase p) {
      since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      phase.store(p, std::memory_order_relaxed);
    }
  };

  struct Limits {
    std::size_t max_connections;
    std::size_t max_per_remote_peer;  // loopback peers are not counted
  };

  explicit ConnectionTable(Limits limits) : limits_(limits) {}

  // A new cap for the connection count (at least 1); connections above it
  // stay until they end, and the next admissions make room as at the cap.
  void set_max_connections(std::size_t max_connections);
  std::size_t max_connections() const;

  // Admits a connection from `peer_ip` (canonical text, empty when unknown;
  // a loopback peer when `loopback`). Returns its id, or nullopt when it is
  // refused: its peer is at its cap, or the table is full of connections
  // that cannot be evicted. An evicted connection's `evict` is called outside
  // the lock and its entry is gone at once. The new connection starts in
  // kHead. While the table holds more than the cap (after the cap was
  // lowered), each admission evicts until one place is free.
  std::optional<std::uint64_t> admit(const std::string& peer_ip, bool loopback, Evict evict);
  void set_phase(std::uint64_t id, ConnectionPhase phase);
  // The phase of connection `id`, for its owner to set; a detached cell for
  // an id that is gone.
  std::shared_ptr<PhaseCell> phase_cell(std::uint64_t id) const;
  // Removes the entry (no-op for an evicted one).
  void remove(std::uint64_t id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string peer;  // empty: not counted against a peer cap
    std::shared_ptr<PhaseCell> cell;
    Evict evict;
  };
  // The entry to evict, or end() when none may be; needs mutex_.
  std::unordered_map<std::uint64_t, Entry>::iterator pick_victim();
  void erase(std::unordered_map<std::uint64_t, Entry>::iterator it);  // needs mutex_

  mutable std::mutex mutex_;
  Limits limits_;                                          // guarded by mutex_
  std::unordered_map<std::uint64_t, Entry> entries_;       // guarded by mutex_
  std::unordered_map<std::string, std::size_t> per_peer_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;                              // guarded by mutex_
};

// A connection's entry in its table, removed when the slot goes. Its owner's
// strand only.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::uint64_t id)
      : table_(std::move(table)), id_(id), cell_(table_->phase_cell(id_)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { table_->remove(id_); }
  // Takes no lock.
  void phase(ConnectionPhase phase) { cell_->set(phase); }

 private:
  std::shared_ptr<ConnectionTable> table_;
  std::uint64_t id_;
  std::shared_ptr<ConnectionTable::PhaseCell> cell_;
};

}  // namespace vexa::server::net
