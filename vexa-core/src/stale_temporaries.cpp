#include "vexa-core/src/stale_temporaries.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace vexa::core {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool process_alive(long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

template <typename Iterator>
std::size_t remove_from(Iterator it, const TemporaryWriter& writer_of) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (; !ec && it != Iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::optional<long> writer = writer_of(it->path().filename().string());
    if (writer && !process_alive(*writer)) stale.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& p : stale) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

}  // namespace

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  name = name.substr(1, name.size() - 5);
  const auto counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1))) return std::nullopt;
  name = name.substr(0, counter_dot);
  const auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const auto pid_text = name.substr(pid_dot + 1);
  long pid = 0;
  if (!all_digits(pid_text) ||
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid).ec != std::errc{}) {
    return std::nullopt;
  }
  return TemporaryName{std::string(name.substr(0, pid_dot)), pid};
}

std::size_t remove_stale_temporaries(const fs::path& dir, bool recursive) {
  return remove_stale_temporaries(dir, recursive, [](std::string_view name) -> std::optional<long> {
    auto temp = parse_temporary_name(name);
    if (!temp) return std::nullopt;
    return temp->pid;
  });
}

std::size_t remove_stale_temporaries(const fs::path& dir, bool recursive, const TemporaryWriter& writer_of) {
  std::error_code ec;
  if (recursive) return remove_from(fs::recursive_directory_iterator(dir, ec), writer_of);
  return remove_from(fs::directory_iterator(dir, ec), writer_of);
}

}  // namespace vexa::core
