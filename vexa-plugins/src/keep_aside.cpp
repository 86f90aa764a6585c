/*
 * Renames a file to a time-stamped name in its own folder and reports the result only through the
 * log, so a failed rename does not stop the caller.
 */
#include "vexa-plugins/src/keep_aside.hpp"

#include <chrono>

#include <fmt/format.h>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::plugins::store {

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";

}  // namespace

void keep_aside(const std::filesystem::path& file, std::string_view what, core::AtomicFileOps& ops) {
  const std::filesystem::path aside =
      file.parent_path() / fmt::format("{}.bad-{}", core::display_path(file.filename()),
                                       core::format_local(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"));
  // A failure comes back as a negative errno, hence the flipped sign when the message is built.
  if (const int rc = ops.rename(file, aside); rc < 0) {
    core::log::warn(kLogTarget, "{}读不出来，也没能另存为 {}：{}", what, core::display_path(aside),
                    core::Error::from_errno(-rc).message());
  } else {
    core::log::warn(kLogTarget, "{}读不出来，已另存为 {}", what, core::display_path(aside));
  }
}

}  // namespace vexa::plugins::store
