#include "vexa-core/src/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vexa::core {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error too_large(std::size_t max_bytes) { return Error(fmt::format("larger than {} bytes", max_bytes)); }

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) < 0) return fail(Error::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file"));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(too_large(max_bytes));

  // The size is checked again while reading: the file may grow meanwhile.
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return fail(too_large(max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vexa::core
