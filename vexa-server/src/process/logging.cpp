#include "vexa-server/src/process/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::process {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

const char* level_word(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return " INFO";
    case Level::kWarn: return " WARN";
    case Level::kError: return "ERROR";
  }
  return "ERROR";
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class DailySink : public core::log::Sink {
 public:
  DailySink(LogFilter filter, DailyLogWriter writer, Clock clock)
      : filter_(std::move(filter)), writer_(std::move(writer)), clock_(std::move(clock)) {}

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void write(Level level, std::string_view target, std::string_view message) override {
    writer_.write(format_line(clock_(), level, target, message));
  }

 private:
  const LogFilter filter_;
  const DailyLogWriter writer_;
  const Clock clock_;
};

Clock system_clock_or(Clock clock) {
  if (clock) return clock;
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace

std::string format_line(core::SystemTime when, Level level, std::string_view target, std::string_view message) {
  const std::string stamp = core::format_rfc3339_micros(when).value_or("<unknown time>");
  return fmt::format("{} {} {}: {}\n", stamp, level_word(level), target, message);
}

void sweep_old_logs(const fs::path& dir, const core::CivilDate& today, std::uint32_t retention_days) {
  const core::CivilDate cutoff = today.minus_days(retention_days);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (!core::is_valid_utf8(name)) continue;
    constexpr std::string_view kPrefix = "vexa-", kSuffix = ".log";
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    const auto date = core::CivilDate::parse(
        std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (date && *date < cutoff) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

DailyLogWriter::DailyLogWriter(fs::path dir, std::uint32_t retention_days, bool echo, Clock clock)
    : state_(std::make_shared<State>()), echo_(echo), clock_(system_clock_or(std::move(clock))) {
  state_->dir = std::move(dir);
  state_->retention_days = retention_days;
}

void DailyLogWriter::write(std::string_view text) const {
  if (text.empty()) return;
  if (echo_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::lock_guard lock(state_->mutex);
  const core::CivilDate today = core::CivilDate::local_date_of(clock_());
  const std::string date = today.to_string();
  if (date != state_->current_date || state_->fd < 0) {
    std::error_code ec;
    fs::create_directories(state_->dir, ec);
    const fs::path file = state_->dir / fmt::format("vexa-{}.log", date);
    // A day file that is a symbolic link is never followed: it could point
    // the log at any file the server may write.
    const int fd = ec ? -1 : ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == ELOOP && state_->refused_date != date) {
      state_->refused_date = date;
      const std::string shown = core::display_path(file);
      std::fprintf(stderr, "日志文件 %s 是符号链接，已拒绝写入\n", shown.c_str());
    }
    if (fd < 0) return;  // the next event tries again
    if (state_->fd >= 0) ::close(state_->fd);
    state_->fd = fd;
    state_->current_date = date;
    if (state_->retention_days != 0 && fs::is_directory(state_->dir, ec)) {
      sweep_old_logs(state_->dir, today, state_->retention_days);
    }
  }
  write_all(state_->fd, text);  // a failed write loses this event only
}

LogFilter select_filter(std::string_view level_text) {
  if (const char* env = std::getenv(kFilterEnv);
      env != nullptr && core::is_valid_utf8(env) && !core::trim_unicode(env).empty()) {
    std::vector<std::string> bad;
    LogFilter from_env = LogFilter::parse(env, &bad);
    if (bad.empty()) return from_env;
  }
  std::string_view text = core::trim_unicode(level_text);
  if (text.empty()) text = "info";
  std::vector<std::string> bad;
  LogFilter filter = LogFilter::parse(text, &bad);
  for (const auto& d : bad) {
    std::fprintf(stderr, "警告：忽略无法解析的日志过滤指令「%s」\n", d.c_str());
  }
  return filter;
}

std::shared_ptr<core::log::Sink> make_daily_sink(const fs::path& data_dir, std::string_view level_text,
                                                 std::uint32_t retention_days, bool echo, Clock clock) {
  clock = system_clock_or(std::move(clock));
  DailyLogWriter writer(data_dir / "logs", retention_days, echo, clock);
  return std::make_shared<DailySink>(select_filter(level_text), std::move(writer), clock);
}

void init_logging(const fs::path& data_dir, std::string_view level_text, std::uint32_t retention_days, bool echo) {
  core::log::install(make_daily_sink(data_dir, level_text, retention_days, echo));
}

}  // namespace vexa::server::process
