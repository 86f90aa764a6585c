#include "vexa-plugins/src/log_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::plugins::host {

namespace fs = std::filesystem;

namespace {

// The lock of a log's size check, move and append. One id always meets the
// same lock; a few ids share one, which costs nothing at these rates.
std::mutex& log_lock(const fs::path& log) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(log.native()) % locks.size()];
}

std::string log_line(std::string_view message) {
  std::string line = core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  line += ' ';
  const std::size_t from = line.size();
  line += core::first_chars(message, kLogMessageChars);
  for (std::size_t i = from; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  }
  line += '\n';
  return line;
}

// Cuts `line` to what append_log() keeps of it, so that a queued line
// holds no more than that.
void cut_message(std::string& line) { line.resize(core::first_chars(line, kLogMessageChars).size()); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void append_log(const store::PluginPaths& paths, std::string_view id, std::string_view message) {
  const fs::path path = store::log_path(paths, id);
  const std::string line = log_line(message);
  std::error_code ec;
  fs::create_directories(paths.logs, ec);
  std::lock_guard lock(log_lock(path));
  if (const auto size = fs::file_size(path, ec); !ec && size > kLogRotateBytes) {
    fs::path previous = path;
    previous += ".1";
    fs::rename(path, previous, ec);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

struct LogSink::File {
  File(store::PluginPaths p, std::string i, core::BlockingPool l)
      : paths(std::move(p)), id(std::move(i)), lane(std::move(l)) {}

  // Counts `bytes` into the queue unless they would overfill it.
  bool admit(std::size_t bytes) {
    std::size_t held = queued.load();
    do {
      if (held + bytes > kLogQueueBytes) return false;
    } while (!queued.compare_exchange_weak(held, held + bytes));
    return true;
  }

  // Queues `line`, which admit() counted, behind the lines before it.
  void post(const std::shared_ptr<File>& self, std::string line) {
    lane.post([self, line = std::move(line)] {
      append_log(self->paths, self->id, line);
      self->queued.fetch_sub(line.size());
    });
  }

  // Counts a dropped line. The first drop after a note queues the next
  // note, which reports every drop until it runs; so one note at most is
  // queued at a time.
  void drop(const std::shared_ptr<File>& self) {
    if (dropped.fetch_add(1) != 0) return;
    lane.post([self] {
      const std::uint64_t lost = self->dropped.exchange(0);
      if (lost > 0) append_log(self->paths, self->id, fmt::format("[本体] 已略去 {} 行", lost));
    });
  }

  // constant after construction
  const store::PluginPaths paths;
  const std::string id;
  const core::BlockingPool lane;

  std::atomic<std::size_t> queued{0};     // message bytes posted to the lane and not yet written
  std::atomic<std::uint64_t> dropped{0};  // lines dropped since the last note was written
};

struct LogSink::Memory {
  // Appends the line unless the sink is full.
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    if (lines.size() < kMemoryLogLines) lines.emplace_back(core::first_chars(line, kMemoryLogLineChars));
  }

  mutable std::mutex mutex;
  std::vector<std::string> lines;  // guarded by mutex
};

LogSink::LogSink(store::PluginPaths paths, std::string id, core::BlockingPool lane)
    : file_(std::make_shared<File>(std::move(paths), std::move(id), std::move(lane))) {}

LogSink LogSink::memory() {
  LogSink sink;
  sink.memory_ = std::make_shared<Memory>();
  return sink;
}

void LogSink::log(std::string line) const {
  if (memory_) {
    memory_->add(line);
    return;
  }
  cut_message(line);
  if (file_->admit(line.size())) {
    file_->post(file_, std::move(line));
  } else {
    file_->drop(file_);
  }
}

asio::awaitable<void> LogSink::log_paced(std::string line) const {
  if (memory_) {
    memory_->add(line);
    co_return;
  }
  cut_message(line);
  if (file_->admit(line.size())) {
    file_->post(file_, std::move(line));
    co_return;
  }
  // The lane is serial: this line is written after the whole queue ahead of it.
  const std::shared_ptr<File> file = file_;  // the frame may outlive this sink
  auto write = [&file, &line] { append_log(file->paths, file->id, line); };
  co_await file->lane.run(write);
}

asio::awaitable<void> LogSink::log_lines(std::vector<std::string> lines) const {
  if (memory_) {
    for (const std::string& line : lines) memory_->add(line);
    co_return;
  }
  const std::shared_ptr<File> file = file_;  // the frame may outlive this sink
  auto write = [&file, &lines] {
    for (const std::string& line : lines) append_log(file->paths, file->id, line);
  };
  co_await file->lane.run(write);
}

std::vector<std::string> LogSink::lines() const {
  if (!memory_) return {};
  std::lock_guard lock(memory_->mutex);
  return memory_->lines;
}

LogSink log_sink_for(const store::PluginPaths& paths, std::string id, const core::BlockingPool& pool) {
  return LogSink(paths, std::move(id), pool.serial());
}

}  // namespace vexa::plugins::host
