#include "vexa-plugins/src/settings.hpp"

#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/file_save.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";

// The failures already logged, so that a broken file read by every view
// logs once, not on every request.
class LoggedFailures {
 public:
  bool first_time(const std::string& failure) {
    std::lock_guard lock(mutex_);
    return seen_.insert(failure).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;  // guarded by mutex_
};

LoggedFailures& logged_failures() {
  static LoggedFailures failures;
  return failures;
}

fs::path settings_file(const PluginPaths& paths) { return paths.plugins / std::string(kSettingsFile); }

// The file's settings, none when it is missing, or why it does not read
// (kInvalid, "<file>: <reason>").
core::Result<std::optional<Settings>> read_settings_file(const fs::path& file) {
  const auto unreadable = [&](std::string_view reason) {
    return core::fail(fmt::format("{}: {}", core::display_path(file), reason), core::ErrorKind::kInvalid);
  };
  auto bytes = core::read_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return unreadable(core::Error::from_system(bytes.error()).message());
  }
  auto settings = json::read_bytes<Settings>(*bytes);
  if (!settings) return unreadable(settings.error().text_with_path());
  return std::move(*settings);
}

}  // namespace

std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

const json::RecordOf<PluginSetting>& json_record(std::type_identity<PluginSetting>) {
  static const auto r = json::Record::of<PluginSetting>("PluginSetting",
                                                        {
                                                            json::field<&PluginSetting::enabled>("enabled"),
                                                            json::field<&PluginSetting::tools>("tools"),
                                                            json::field<&PluginSetting::data_access>("data_access"),
                                                            json::field<&PluginSetting::installed_at>("installed_at"),
                                                            json::field<&PluginSetting::source>("source"),
                                                        })
                            .positional();
  return r;
}

const json::RecordOf<Settings>& json_record(std::type_identity<Settings>) {
  static const auto r = json::Record::of<Settings>("Settings",
                                                   {
                                                       json::field<&Settings::plugins>("plugins"),
                                                   })
                            .positional();
  return r;
}

json::ReadResult<PluginSetting> read_plugin_setting(json::Source& src) {
  PluginSetting out;
  if (auto st = json::Codec<PluginSetting>::read(src, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

core::Result<Settings> read_settings(const PluginPaths& paths) {
  const fs::path file = settings_file(paths);
  auto read = read_settings_file(file);
  if (read) return read->value_or(Settings{});
  return core::fail(std::move(read.error()));
}

Settings load_settings(const PluginPaths& paths) {
  core::Result<Settings> read = read_settings(paths);
  if (read) return std::move(*read);
  const std::string& failure = read.error().message();
  if (logged_failures().first_time(failure)) {
    core::log::warn(kLogTarget, "插件设置文件读不出来，按全部插件启用、没有单独设置处理：{}", failure);
  }
  return Settings{};
}

core::Result<void> save_settings(const PluginPaths& paths, const Settings& settings, core::AtomicFileOps& ops) {
  const PluginFile file{paths.plugins, kSettingsFile, "插件设置文件", "写插件设置失败"};
  const bool unreadable = !read_settings_file(settings_file(paths));
  return save_plugin_file(file, json::to_pretty(settings), unreadable, ops);
}

core::Result<void> update_settings(const PluginPaths& paths, const std::function<void(Settings&)>& change,
                                   core::AtomicFileOps& ops) {
  std::lock_guard lock(settings_lock());
  Settings settings = load_settings(paths);
  change(settings);
  return save_settings(paths, settings, ops);
}

}  // namespace vexa::plugins::store
