#include "vexa-plugins/src/plugin_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vexa-core/src/text.hpp"

namespace vexa::plugins::store {

namespace {

// The bytes of the regular file `path` from `kLogTailBytes` before its end;
// empty when it cannot be read. A FIFO in its place is not waited for.
std::string read_tail(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    off_t at = static_cast<off_t>(size > kLogTailBytes ? size - kLogTailBytes : 0);
    out.resize(std::min(size, kLogTailBytes));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      at += n;
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<std::string> tail_log(const PluginPaths& paths, std::string_view id, std::size_t lines) {
  const std::string text = core::to_utf8_lossy(read_tail(log_path(paths, id)));
  std::vector<std::string> all;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    all.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  const std::size_t keep = std::min(all.size(), std::max<std::size_t>(lines, 1));
  return std::vector<std::string>(std::make_move_iterator(all.end() - static_cast<std::ptrdiff_t>(keep)),
                                  std::make_move_iterator(all.end()));
}

}  // namespace vexa::plugins::store
