/*
 * Renames an unusable day file and its journal files to a free name, and finds the affected days
 * later from those names alone. The two functions share no state but the name pattern, so a change
 * to the suffix in set_aside_day_file() needs the same change in kBrokenMark.
 */
#include "vexa-history/src/day_aside.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::history {

namespace {

constexpr std::string_view kPrefix = "hist-";
constexpr std::string_view kBrokenMark = ".sqlite.broken-";

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

}  // namespace

core::Result<std::filesystem::path> set_aside_day_file(const std::filesystem::path& path) {
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  std::filesystem::path aside = with_suffix(path, ".broken-" + stamp);
  // Two files set aside within one second get the same stamp, and a rename can replace an existing
  // file, so -1, -2 and so on are tried until a name is free.
  for (int n = 1; std::filesystem::exists(aside); ++n)
    aside = with_suffix(path, fmt::format(".broken-{}-{}", stamp, n));
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("移开损坏的历史日库失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  // A journal left beside the new file would be read into it.
  for (std::string_view companion : {"-wal", "-shm"}) {
    std::error_code ignored;
    const std::filesystem::path from = with_suffix(path, companion);
    if (std::filesystem::exists(from, ignored)) std::filesystem::rename(from, with_suffix(aside, companion), ignored);
  }
  return aside;
}

std::vector<std::string> days_set_aside(const std::filesystem::path& dir) {
  std::vector<std::string> days;
  std::error_code ec;
  // An error, such as a folder that does not exist, ends the loop, and the days found so far are
  // returned.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto mark = name.find(kBrokenMark);
    if (!name.starts_with(kPrefix) || mark == std::string::npos || name.ends_with("-wal") || name.ends_with("-shm")) {
      continue;
    }
    // The mark begins with a dot and the prefix holds none, so mark is at least 5 here and the
    // length cannot wrap below zero.
    std::string day = name.substr(kPrefix.size(), mark - kPrefix.size());
    if (core::CivilDate::parse(day)) days.push_back(std::move(day));
  }
  // A day can be set aside more than once. std::unique drops only neighbours, so the sort must
  // come first.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

}  // namespace vexa::history
