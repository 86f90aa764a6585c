#include "vexa-history/src/history_groups.hpp"

namespace vexa::history {

std::vector<model::HistoryGroup> default_group(std::span<const model::TagDef> tags) {
  std::vector<std::string> names;
  for (const model::TagDef& t : tags) {
    if (t.data_type != model::TagDataType::kString) names.push_back(t.name);
  }
  if (names.empty()) return {};
  model::HistoryGroup g;
  g.id = std::string(kDefaultGroupId);
  g.name = "核心工艺变量归档";
  g.enabled = true;
  g.mode = model::HistoryMode::kOnChange;
  g.interval_sec = 60;
  g.deadband = 0.05;
  g.min_interval_sec = 5;
  g.heartbeat_sec = 300;
  g.retention_days = 90;
  g.tags = std::move(names);
  return {std::move(g)};
}

}  // namespace vexa::history
