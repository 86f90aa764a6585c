#include "vexa-core/src/log.hpp"

#include <atomic>

namespace vexa::core::log {

namespace {

std::atomic<std::shared_ptr<Sink>>& slot() {
  static std::atomic<std::shared_ptr<Sink>> sink;
  return sink;
}

}  // namespace

bool install(std::shared_ptr<Sink> sink) {
  std::shared_ptr<Sink> expected;
  return slot().compare_exchange_strong(expected, std::move(sink));
}

std::shared_ptr<Sink> replace(std::shared_ptr<Sink> sink) { return slot().exchange(std::move(sink)); }

bool enabled(Level level, std::string_view target) {
  const auto sink = slot().load();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (const auto sink = slot().load()) sink->write(level, target, message);
}

void MemorySink::write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{level, std::string(target), std::string(message)});
}

std::vector<MemorySink::Event> MemorySink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<MemorySink>()), previous_(replace(sink_)) {}

ScopedCapture::~ScopedCapture() { replace(previous_); }

bool ScopedCapture::contains(Level level, std::string_view target, std::string_view message_part) const {
  for (const auto& e : sink_->events()) {
    if (e.level == level && e.target == target && e.message.find(message_part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace vexa::core::log
