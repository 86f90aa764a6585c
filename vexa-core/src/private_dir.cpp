#include "vexa-core/src/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vexa-core/src/text.hpp"

namespace vexa::core {

namespace {

Error failed(const std::filesystem::path& path, int err) {
  return Error("创建私有目录失败：" + display_path(path), ErrorKind::kInternal).caused_by(Error::from_errno(err));
}

bool usable(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return path;
  if (errno != EEXIST) return fail(failed(path, errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && usable(st)) return path;
  std::string pattern = path.string() + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return fail(failed(path, errno));
  return std::filesystem::path(buf.data());
}

}  // namespace vexa::core
