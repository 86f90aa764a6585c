#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vexa-core/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/history_group.hpp"
#include "vexa-core/src/oee_config.hpp"
#include "vexa-core/src/screen.hpp"
#include "vexa-core/src/screen_points.hpp"
#include "vexa-core/src/tag_def.hpp"

// What the realtime runtime reads of the project files. The server's project
// file store implements it; the runtime sits below the server and sees the
// project only through this. Every call blocks on file I/O, may run on any
// thread and concurrently with itself; loaders that generate defaults for a
// missing file do so as the store defines.
namespace vexa::collect {

class ProjectFiles {
 public:
  virtual ~ProjectFiles() = default;
  // Summaries of the readable screens in listing order, or the listing error.
  virtual core::Result<std::vector<core::ScreenSummary>> list_screens() const = 0;
  // The screen of that id; none when its file does not exist (any more).
  virtual core::Result<std::optional<core::Screen>> load_screen(std::string_view id) const = 0;
  virtual core::Result<std::vector<core::TagDef>> load_tags() const = 0;
  virtual core::Result<std::vector<core::AlarmRule>> load_alarm_rules() const = 0;
  virtual core::Result<std::vector<core::HistoryGroup>> load_history_groups() const = 0;
  virtual core::Result<core::OeeProjectConfig> load_oee_config() const = 0;
};

}  // namespace vexa::collect
