#include "vexa-server/src/api/backup_export_api.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::api {

namespace {

namespace fs = std::filesystem;

// The open package file: read a piece at a time on the blocking pool,
// closed and deleted when the answer is over.
class PackageStream final : public net::PieceSource {
 public:
  PackageStream(core::BlockingPool blocking, fs::path path, int fd)
      : blocking_(std::move(blocking)), path_(std::move(path)), fd_(fd) {}
  ~PackageStream() override {
    // Only when the answer never reached the HTTP layer; finish() closes it otherwise.
    if (fd_ >= 0) ::close(fd_);
  }

  asio::awaitable<core::Result<std::string>> next() override {
    auto read = [this]() -> core::Result<std::string> {
      std::string piece(kExportPieceSize, '\0');
      const ssize_t n = ::read(fd_, piece.data(), piece.size());
      if (n < 0)
        return core::fail(
            core::Error("读取导出包失败", core::ErrorKind::kInternal).caused_by(core::Error::from_errno(errno)));
      piece.resize(static_cast<std::size_t>(n));
      return piece;
    };
    co_return co_await blocking_.run(read);
  }

  asio::awaitable<void> finish(bool) override {
    auto remove = [this] {
      ::close(fd_);
      fd_ = -1;
      std::error_code ec;
      fs::remove(path_, ec);
    };
    co_await blocking_.run(remove);
  }

 private:
  core::BlockingPool blocking_;
  fs::path path_;
  int fd_;
};

struct OpenedPackage {
  int fd = -1;
  std::uint64_t size = 0;
};

// The package opened for reading, its size from the open file.
core::Result<OpenedPackage> open_package_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return core::fail(
        core::Error("读取导出包失败：" + core::Error::from_errno(err).message(), core::ErrorKind::kInternal));
  }
  return OpenedPackage{fd, static_cast<std::uint64_t>(st.st_size)};
}

std::string download_name(core::SystemTime now) {
  return "vexa-project-" + core::format_local(now, "%Y%m%d-%H%M") + ".vexa.zip";
}

}  // namespace

std::shared_ptr<net::PieceSource> package_stream(core::BlockingPool blocking, fs::path path, int fd) {
  return std::make_shared<PackageStream>(std::move(blocking), std::move(path), fd);
}

asio::awaitable<net::Response> export_project(net::AppState state, net::Request req) {
  auto with_data = QueryReader(req).u8("with_data");
  if (!with_data) co_return std::move(with_data.error());
  const backup::ExportOptions options{with_data->value_or(0) == 1, !net::is_local_request(req.headers)};
  const fs::path data_dir = state.data_dir;
  auto make = [&]() -> core::Result<std::pair<fs::path, OpenedPackage>> {
    auto package = backup::export_data_dir(data_dir, options);
    if (!package) return core::fail(core::Error("导出失败：" + package.error().full(), core::ErrorKind::kInternal));
    auto opened = open_package_file(*package);
    if (!opened) return core::fail(std::move(opened.error()));
    return std::pair{std::move(*package), *opened};
  };
  core::Result<std::pair<fs::path, OpenedPackage>> made;
  try {
    made = co_await state.blocking.run(make);
  } catch (const std::exception& e) {
    made = core::fail(core::Error(fmt::format("导出异常：{}", e.what()), core::ErrorKind::kInternal));
  }
  if (!made) co_return api::error_reply(made.error());
  auto& [path, opened] = *made;
  net::Response res;
  res.status = net::kHttpOk;
  // The three headers in the order the download's clients see them; the
  // HTTP layer writes content-length where it stands here.
  res.headers.add("content-type", "application/zip");
  res.headers.add("content-length", std::to_string(opened.size));
  res.headers.add("content-disposition",
                  fmt::format("attachment; filename=\"{}\"", download_name(std::chrono::system_clock::now())));
  res.pieces = package_stream(state.blocking, std::move(path), opened.fd);
  res.piece_length = opened.size;
  co_return res;
}

}  // namespace vexa::server::api
