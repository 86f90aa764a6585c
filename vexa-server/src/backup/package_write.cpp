#include "vexa-server/src/backup/package_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/zip_library.hpp"
#include "vexa-core/version.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 8 * 1024;
constexpr std::size_t kChecksumPiece = 64 * 1024;
constexpr zip_uint32_t kEntryMode = 0100644;
constexpr zip_uint32_t kDeflateLevel = 6;

// Reads up to `n` bytes, again where a signal interrupted the read.
ssize_t read_some(int fd, char* out, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, out, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The size and checksum of a data file, read through once.
core::Result<ManifestFile> checksum_file(const PackageDataFile& data) {
  Fd in{::open(data.source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return core::fail(core::Error::from_errno(errno));
  core::Sha256Stream sha;
  std::vector<char> buf(kChecksumPiece);
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t got = read_some(in.fd, buf.data(), buf.size());
    if (got < 0) return core::fail(core::Error::from_errno(errno));
    if (got == 0) break;
    sha.update(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    size += static_cast<std::uint64_t>(got);
  }
  return ManifestFile{data.entry_name, size, sha.hex()};
}

core::Result<PackageManifest> build_manifest(BackupKind kind, const ProjectFileSet& files,
                                             const ProjectSummary& summary, std::span<const PackageDataFile> data) {
  PackageManifest m;
  m.format = kPackageFormat;
  m.format_version = kPackageFormatVersion;
  m.app_version = core::kVersion;
  m.created_at = core::format_rfc3339_local(std::chrono::system_clock::now()).value_or("");
  m.kind = kind;
  m.includes_data = !data.empty();
  m.summary = summary;
  for (const auto& [name, bytes] : files) {
    m.files.push_back(ManifestFile{fmt::format("{}{}", kProjectPrefix, name), bytes.size(), sha256_hex(bytes)});
  }
  for (const PackageDataFile& d : data) {
    auto f = checksum_file(d);
    if (!f) return core::fail(std::move(f.error()));
    m.files.push_back(std::move(*f));
  }
  return m;
}

// The local wall-clock time now, as the ZIP date and time fields can hold
// it: years before 1980 (or a clock that has no local date) give
// 1980-01-01 00:00:00, years after 2107 the last instant of 2107.
std::time_t dos_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  auto at = [](int year, int mon, int day, int hour, int min, int sec) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  if (localtime_r(&now, &local) == nullptr || local.tm_year + 1900 < 1980) return at(1980, 1, 1, 0, 0, 0);
  if (local.tm_year + 1900 > 2107) return at(2107, 12, 31, 23, 59, 58);
  return now;
}

// A data file as a libzip source that reads it in 8 KiB pieces when the
// archive is written. A file above kLargeDataFile reports no size, which
// makes libzip write its entry in ZIP64 mode.
struct DataSource {
  fs::path path;
  bool report_size = true;
  std::uint64_t size = 0;
  int fd = -1;
  zip_error_t error;

  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<DataSource*>(self)->handle(data, len, cmd);
  }

  zip_int64_t failed(int zip_code) {
    core::zip_calls().zip_error_set(&error, zip_code, errno);
    return -1;
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN: fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); return fd < 0 ? failed(ZIP_ER_OPEN) : 0;
      case ZIP_SOURCE_READ: {
        const ssize_t got = read_some(fd, static_cast<char*>(data), std::min<zip_uint64_t>(len, kCopyPiece));
        return got < 0 ? failed(ZIP_ER_READ) : got;
      }
      case ZIP_SOURCE_CLOSE:
        if (fd >= 0) ::close(fd);
        fd = -1;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        core::zip_calls().zip_stat_init(st);
        if (report_size) {
          st->size = size;
          st->valid |= ZIP_STAT_SIZE;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return core::zip_calls().zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_FREE:
        if (fd >= 0) ::close(fd);
        core::zip_calls().zip_error_fini(&error);
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return core::zip_calls().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                                ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: core::zip_calls().zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

core::Error zip_error_of(zip_t* z) {
  return core::Error(core::zip_calls().zip_strerror(z), core::ErrorKind::kInternal);
}

// Adds `source` (owned by the archive from here on, also on failure) as
// entry `name` with the package's method, level, time and mode.
core::Result<void> add_entry(zip_t* z, const std::string& name, zip_source_t* source) {
  const zip_int64_t index = core::zip_calls().zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    core::zip_calls().zip_source_free(source);
    return core::fail(zip_error_of(z));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (core::zip_calls().zip_set_file_compression(z, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      core::zip_calls().zip_file_set_mtime(z, i, dos_time_now(), 0) != 0 ||
      core::zip_calls().zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0) {
    return core::fail(zip_error_of(z));
  }
  return {};
}

core::Result<void> add_buffer(zip_t* z, const std::string& name, std::string_view bytes) {
  zip_source_t* s = core::zip_calls().zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  if (s == nullptr) return core::fail(zip_error_of(z));
  return add_entry(z, name, s);
}

core::Result<void> add_data_file(zip_t* z, const PackageDataFile& d) {
  struct stat st {};
  if (::stat(d.source.c_str(), &st) != 0) return core::fail(core::Error::from_errno(errno));
  auto* ds = new DataSource{d.source, true, static_cast<std::uint64_t>(st.st_size), -1, {}};
  ds->report_size = ds->size <= kLargeDataFile;
  core::zip_calls().zip_error_init(&ds->error);
  zip_source_t* s = core::zip_calls().zip_source_function(z, &DataSource::call, ds);
  if (s == nullptr) {
    core::zip_calls().zip_error_fini(&ds->error);
    delete ds;
    return core::fail(zip_error_of(z));
  }
  return add_entry(z, d.entry_name, s);
}

struct ZipDiscard {
  void operator()(zip_t* z) const { core::zip_calls().zip_discard(z); }
};

// Steps 5 to 8 of the write: the archive on the (empty, owner-only)
// temporary `part`, closed and synced.
core::Result<void> write_archive(const fs::path& part, const PackageManifest& manifest, const ProjectFileSet& files,
                                 std::span<const PackageDataFile> data, core::AtomicFileOps& ops) {
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(core::zip_calls().zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    zip_error_t error;
    core::zip_calls().zip_error_init_with_code(&error, code);
    core::Error e(core::zip_calls().zip_error_strerror(&error), core::ErrorKind::kInternal);
    core::zip_calls().zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  // The buffers must live until core::zip_calls().zip_close() has read them.
  const std::string text = manifest_text(manifest);
  if (auto r = add_buffer(z.get(), std::string(kManifestEntry), text); !r) return r;
  for (const auto& [name, bytes] : files) {
    if (auto r = add_buffer(z.get(), fmt::format("{}{}", kProjectPrefix, name), bytes); !r) return r;
  }
  for (const PackageDataFile& d : data) {
    if (auto r = add_data_file(z.get(), d); !r) return r;
  }
  if (core::zip_calls().zip_close(z.get()) != 0) return core::fail(zip_error_of(z.get()));
  (void)z.release();  // zip_close freed it
  Fd synced{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
  if (synced.fd < 0) return core::fail(core::Error::from_errno(errno));
  if (const int rc = ops.sync(synced.fd); rc < 0) return core::fail(core::Error::from_errno(-rc));
  return {};
}

// Creates the temporary empty and owner-only, so that libzip, which writes
// a file of its own beside it with the mode of the file it replaces, keeps
// the package owner-only.
core::Result<void> create_part(const fs::path& part, core::AtomicFileOps& ops) {
  const int fd = ops.open_truncate(part, core::kSecretFileMode);
  auto failed = [&](int neg_errno) {
    return core::fail(core::Error(fmt::format("创建 {} 失败", core::display_path(part)), core::ErrorKind::kInternal)
                          .caused_by(core::Error::from_errno(-neg_errno)));
  };
  if (fd < 0) return failed(fd);
  const int rc = ops.set_mode(fd, core::kSecretFileMode);
  ops.close(fd);
  if (rc < 0) {
    ops.unlink(part);
    return failed(rc);
  }
  return {};
}

}  // namespace

core::Result<PackageManifest> write_package(const fs::path& destination, BackupKind kind, const ProjectFileSet& files,
                                            const ProjectSummary& summary, std::span<const PackageDataFile> data,
                                            core::AtomicFileOps& ops) {
  auto manifest = build_manifest(kind, files, summary, data);
  if (!manifest) return manifest;
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return core::fail(fmt::format("创建备份目录失败：{}", core::Error::from_system(ec).message()),
                      core::ErrorKind::kInternal);
  const fs::path part = folder / fmt::format(".{}.{}-{}.part", core::to_utf8_lossy(destination.filename().native()),
                                             ::getpid(), core::next_save_counter());
  if (auto r = create_part(part, ops); !r) return core::fail(std::move(r.error()));
  if (auto r = write_archive(part, *manifest, files, data, ops); !r) {
    ops.unlink(part);
    return core::fail(std::move(r.error()));
  }
  if (const int rc = ops.rename(part, destination); rc < 0) {
    ops.unlink(part);
    return core::fail(
        core::Error(fmt::format("保存 {} 失败", core::display_path(destination)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_errno(-rc)));
  }
  ops.sync_dir(folder);
  return manifest;
}

std::optional<long> package_part_writer(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const std::size_t dash = name.rfind('-');
  const std::size_t dot = dash == std::string_view::npos ? dash : name.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<long> {
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  };
  if (!number(name.substr(dash + 1))) return std::nullopt;
  return number(name.substr(dot + 1, dash - dot - 1));
}

std::size_t remove_stale_package_parts(const fs::path& folder) {
  return core::remove_stale_temporaries(folder, false, package_part_writer);
}

}  // namespace vexa::server::backup
