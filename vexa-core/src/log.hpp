#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vexa::core::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// The process-wide destination of log events. The server installs the
// daily-file sink at start-up; until then (and in processes that never
// install one) events are dropped. Implementations are called from any
// thread and must be thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs `sink` unless one is installed already; returns whether it did.
bool install(std::shared_ptr<Sink> sink);

// Replaces the installed sink unconditionally and returns the previous one.
// Meant for tests that capture events.
std::shared_ptr<Sink> replace(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message);

template <typename... A>
void event(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level, target)) emit(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  event(Level::kError, target, f, std::forward<A>(a)...);
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  event(Level::kWarn, target, f, std::forward<A>(a)...);
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  event(Level::kInfo, target, f, std::forward<A>(a)...);
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  event(Level::kDebug, target, f, std::forward<A>(a)...);
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  event(Level::kTrace, target, f, std::forward<A>(a)...);
}

// A sink that keeps every event in memory, for tests.
class MemorySink : public Sink {
 public:
  struct Event {
    Level level;
    std::string target;
    std::string message;
  };
  bool enabled(Level, std::string_view) const override { return true; }
  void write(Level level, std::string_view target, std::string_view message) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
};

// Installs a MemorySink for the lifetime of the object and restores the
// previous sink afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::vector<MemorySink::Event> events() const { return sink_->events(); }
  bool contains(Level level, std::string_view target, std::string_view message_part) const;

 private:
  std::shared_ptr<MemorySink> sink_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace vexa::core::log
