#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"

// The access settings of a data root, `<data>/access.json`: the switch, the
// session idle time and the sign-in lock-out limits. Never part of the
// project, so no export, snapshot, push or import carries it.
namespace vexa::access {

inline constexpr std::string_view kSettingsFile = "access.json";

struct AccessSettings {
  bool enabled = false;
  // A session unused this long ends.
  std::uint64_t session_idle_minutes = 12 * 60;
  // This many failed sign-ins of one name or one address within the window
  // lock that name or address.
  std::uint64_t lockout_failures = 5;
  std::uint64_t lockout_window_minutes = 15;
  // The first lock-out; each further one doubles, up to the longest.
  std::uint64_t lockout_minutes = 15;
  std::uint64_t lockout_max_minutes = 24 * 60;
};

const core::json::RecordOf<AccessSettings>& json_record(std::type_identity<AccessSettings>);

// The settings of `data_dir`; the defaults when the file is missing. Error
// (kInvalid): "访问设置文件 <path> 无法读取：..." for a file that is there but
// is no readable settings record, or holds a zero limit.
core::Result<AccessSettings> load_access_settings(const std::filesystem::path& data_dir);

// Writes the settings as the whole file (pretty JSON, through a temporary
// file renamed over the old one), creating `data_dir` when missing.
core::Result<void> save_access_settings(const std::filesystem::path& data_dir, const AccessSettings& settings);

}  // namespace vexa::access
