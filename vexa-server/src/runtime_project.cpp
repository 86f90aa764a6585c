#include "vexa-server/src/runtime_project.hpp"

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"

namespace vexa::server {

namespace {

class StoreProjectFiles final : public collect::ProjectFiles {
 public:
  explicit StoreProjectFiles(std::shared_ptr<const project::ProjectStore> store) : store_(std::move(store)) {}

  core::Result<std::vector<model::ScreenSummary>> list_screens() const override {
    return project::list_screens(*store_);
  }
  core::Result<std::optional<model::Screen>> load_screen(std::string_view id) const override {
    return project::load_screen(*store_, id);
  }
  core::Result<std::vector<model::TagDef>> load_tags() const override { return project::load_tags(*store_); }
  core::Result<std::vector<model::AlarmRule>> load_alarm_rules() const override {
    return project::load_alarm_rules(*store_);
  }
  core::Result<std::vector<model::HistoryGroup>> load_history_groups() const override {
    return project::load_history_groups(*store_);
  }
  core::Result<model::OeeProjectConfig> load_oee_config() const override { return project::load_oee_config(*store_); }

 private:
  std::shared_ptr<const project::ProjectStore> store_;  // constant after construction
};

}  // namespace

std::shared_ptr<const collect::ProjectFiles> runtime_project_files(std::shared_ptr<const project::ProjectStore> store) {
  return std::make_shared<StoreProjectFiles>(std::move(store));
}

}  // namespace vexa::server
