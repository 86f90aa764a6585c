#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "plugins/modbus-tcp/src/link.hpp"

// The links of the channels a driver program serves, one per distinct set
// of connection parameters (its key). A device has few connection slots and
// a caller may name any number of parameter sets, so at most `max` links
// live at once (the one unused longest is closed to make room) and a link
// unused for `idle` is closed. Thread-safe; each link is lent to one caller
// at a time.
namespace vexa::plugin::modbus {

inline constexpr std::size_t kMaxLinks = 64;
inline constexpr std::chrono::seconds kIdleLink{60};

class Links {
 public:
  using Clock = std::chrono::steady_clock;

  // A link lent to its caller until the lease goes.
  class Lease {
   public:
    Lease(Links& links, std::string key, Link& link) : links_(&links), key_(std::move(key)), link_(&link) {}
    Lease(Lease&& other) noexcept
        : links_(std::exchange(other.links_, nullptr)), key_(std::move(other.key_)), link_(other.link_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Link& operator*() const { return *link_; }
    Link* operator->() const { return link_; }

   private:
    Links* links_;
    std::string key_;
    Link* link_;
  };

  // `sweep_every` > 0 starts a thread that closes idle links that often.
  explicit Links(std::size_t max = kMaxLinks, std::chrono::seconds idle = kIdleLink,
                 std::chrono::milliseconds sweep_every = std::chrono::seconds(5));
  ~Links();
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // The link of `key` (made for `params` when there is none), once no other
  // caller holds it.
  Lease acquire(const std::string& key, const ChannelParams& params);
  // Closes the links not lent and unused since before `now` - idle.
  void sweep(Clock::time_point now);
  // How many links live now, and whether the one of `key` does.
  std::size_t size() const;
  bool has(const std::string& key) const;

 private:
  struct Entry {
    std::unique_ptr<Link> link;
    bool lent = false;
    Clock::time_point last_used;
  };
  void give_back(const std::string& key);
  // Under mutex_: closes the link unused longest that is not lent.
  void close_oldest();

  // constant after construction
  const std::size_t max_;
  const std::chrono::seconds idle_;
  // guarded by mutex_
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::map<std::string, Entry> links_;
  bool stopping_ = false;
  std::condition_variable stop_;
  std::thread sweeper_;
};

}  // namespace vexa::plugin::modbus
