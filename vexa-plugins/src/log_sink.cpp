#include "vexa-plugins/src/log_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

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
  store::PluginPaths paths;
  std::string id;
  core::BlockingPool lane;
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
    : file_(std::make_shared<const File>(File{std::move(paths), std::move(id), std::move(lane)})) {}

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
  file_->lane.post([file = file_, line = std::move(line)] { append_log(file->paths, file->id, line); });
}

asio::awaitable<void> LogSink::log_lines(std::vector<std::string> lines) const {
  if (memory_) {
    for (const std::string& line : lines) memory_->add(line);
    co_return;
  }
  const std::shared_ptr<const File> file = file_;  // the frame may outlive this sink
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
