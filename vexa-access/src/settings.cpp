#include "vexa-access/src/settings.hpp"

#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::access {

namespace json = core::json;
namespace fs = std::filesystem;

const json::RecordOf<AccessSettings>& json_record(std::type_identity<AccessSettings>) {
  static const auto r = json::Record::of<AccessSettings>(
      "AccessSettings", {
                            json::field<&AccessSettings::enabled>("enabled"),
                            json::field<&AccessSettings::session_idle_minutes>("session_idle_minutes"),
                            json::field<&AccessSettings::lockout_failures>("lockout_failures"),
                            json::field<&AccessSettings::lockout_window_minutes>("lockout_window_minutes"),
                            json::field<&AccessSettings::lockout_minutes>("lockout_minutes"),
                            json::field<&AccessSettings::lockout_max_minutes>("lockout_max_minutes"),
                        });
  return r;
}

namespace {

core::Error unreadable(const fs::path& path, std::string detail) {
  return core::Error(fmt::format("访问设置文件 {} 无法读取：{}", core::display_path(path), detail),
                     core::ErrorKind::kInvalid);
}

}  // namespace

core::Result<AccessSettings> load_access_settings(const fs::path& data_dir) {
  const fs::path path = data_dir / kSettingsFile;
  auto bytes = core::read_file(path, 1 << 20);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return AccessSettings{};
    return core::fail(unreadable(path, bytes.error().message()));
  }
  if (!core::is_valid_utf8(*bytes)) return core::fail(unreadable(path, "不是 UTF-8 文本"));
  auto read = json::read_text<AccessSettings>(*bytes);
  if (!read) return core::fail(unreadable(path, read.error().message));
  const AccessSettings& s = *read;
  if (s.session_idle_minutes == 0 || s.lockout_failures == 0 || s.lockout_window_minutes == 0 ||
      s.lockout_minutes == 0 || s.lockout_max_minutes < s.lockout_minutes) {
    return core::fail(unreadable(path, "时长和次数都须大于 0，最长锁定不能短于首次锁定"));
  }
  return std::move(*read);
}

core::Result<void> save_access_settings(const fs::path& data_dir, const AccessSettings& settings) {
  const fs::path path = data_dir / kSettingsFile;
  const auto failed = [&path](const core::Error& cause) {
    return core::fail(core::Error(fmt::format("写入 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(cause));
  };
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return failed(core::Error::from_system(ec));
  auto written = core::write_atomic(path, json::to_file_text(settings), true, core::kFileMode);
  if (!written) return failed(written.error());
  return {};
}

}  // namespace vexa::access
