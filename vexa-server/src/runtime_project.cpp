#include "vexa-server/src/runtime_project.hpp"

#include "vexa-server/src/project_config.hpp"
#include "vexa-server/src/project_screens.hpp"

namespace vexa::server {

namespace {

class StoreProjectFiles final : public collect::ProjectFiles {
 public:
  explicit StoreProjectFiles(std::shared_ptr<const project::ProjectStore> store) : store_(std::move(store)) {}

  core::Result<std::vector<core::ScreenSummary>> list_screens() const override {
    return project::list_screens(*store_);
  }
  core::Result<std::optional<core::Screen>> load_screen(std::string_view id) const override {
    return project::load_screen(*store_, id);
  }
  core::Result<std::vector<core::TagDef>> load_tags() const override { return project::load_tags(*store_); }
  core::Result<std::vector<core::AlarmRule>> load_alarm_rules() const override {
    return project::load_alarm_rules(*store_);
  }
  core::Result<std::vector<core::HistoryGroup>> load_history_groups() const override {
    return project::load_history_groups(*store_);
  }
  core::Result<core::OeeProjectConfig> load_oee_config() const override { return project::load_oee_config(*store_); }

 private:
  std::shared_ptr<const project::ProjectStore> store_;  // constant after construction
};

}  // namespace

std::shared_ptr<const collect::ProjectFiles> runtime_project_files(std::shared_ptr<const project::ProjectStore> store) {
  return std::make_shared<StoreProjectFiles>(std::move(store));
}

}  // namespace vexa::server
