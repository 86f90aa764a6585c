#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-model/src/tag_def.hpp"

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
  virtual core::Result<std::vector<model::ScreenSummary>> list_screens() const = 0;
  // The screen of that id; none when its file does not exist (any more).
  virtual core::Result<std::optional<model::Screen>> load_screen(std::string_view id) const = 0;
  virtual core::Result<std::vector<model::TagDef>> load_tags() const = 0;
  virtual core::Result<std::vector<model::AlarmRule>> load_alarm_rules() const = 0;
  virtual core::Result<std::vector<model::HistoryGroup>> load_history_groups() const = 0;
  virtual core::Result<model::OeeProjectConfig> load_oee_config() const = 0;
};

}  // namespace vexa::collect
