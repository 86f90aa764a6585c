#include "vexa-core/src/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace {

class ReadFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "read_file"; }
  std::string message(int) const override { return "not a regular file"; }
};

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<std::error_code> system_error(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

}  // namespace

std::error_code not_regular_file_error() {
  static const ReadFileCategory category;
  return std::error_code(1, category);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  assert_may_block();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) < 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return system_error(EFBIG);

  // The size is checked again while reading: the file may grow meanwhile.
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return system_error(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vexa::core
