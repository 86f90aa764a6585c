#include "plugins/modbus-tcp/src/links.hpp"

#include <utility>

namespace vexa::plugin::modbus {

Links::Lease::~Lease() {
  if (links_ != nullptr) links_->give_back(key_);
}

Links::Links(std::size_t max, std::chrono::seconds idle, std::chrono::milliseconds sweep_every)
    : max_(max), idle_(idle) {
  if (sweep_every <= std::chrono::milliseconds::zero()) return;
  sweeper_ = std::thread([this, sweep_every] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, sweep_every, [this] { return stopping_; })) {
      lock.unlock();
      sweep(Clock::now());
      lock.lock();
    }
  });
}

Links::~Links() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

Links::Lease Links::acquire(const std::string& key, const ChannelParams& params) {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] {
    const auto it = links_.find(key);
    return it == links_.end() || !it->second.lent;
  });
  auto it = links_.find(key);
  if (it == links_.end()) {
    // Room first, so that the device never sees one connection more.
    while (links_.size() >= max_ && links_.size() > 0) {
      const std::size_t before = links_.size();
      close_oldest();
      if (links_.size() == before) break;  // all lent: the callers are fewer than the bound
    }
    it = links_.emplace(key, Entry{std::make_unique<Link>(params), false, Clock::now()}).first;
  }
  it->second.lent = true;
  return Lease(*this, key, *it->second.link);
}

void Links::give_back(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    const auto it = links_.find(key);
    if (it == links_.end()) return;
    it->second.lent = false;
    it->second.last_used = Clock::now();
  }
  returned_.notify_all();
}

void Links::close_oldest() {
  auto oldest = links_.end();
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->second.lent) continue;
    if (oldest == links_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
  }
  if (oldest != links_.end()) links_.erase(oldest);
}

void Links::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(links_, [&](const auto& entry) { return !entry.second.lent && now - entry.second.last_used > idle_; });
}

std::size_t Links::size() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

bool Links::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return links_.contains(key);
}

}  // namespace vexa::plugin::modbus
