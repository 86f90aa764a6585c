#include "vexa-agent/src/model_config.hpp"

#include <system_error>

#include <fmt/format.h>

#include "vexa-agent/src/model_summary.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::model {

namespace fs = std::filesystem;
namespace json = core::json;

const json::RecordOf<Model>& json_record(std::type_identity<Model>) {
  static const auto r =
      json::Record::of<Model>("Model", {
                                           json::field<&Model::id>("id"),
                                           json::field<&Model::name>("name"),
                                           json::field<&Model::api>("api"),
                                           json::field<&Model::base_url>("base_url"),
                                           json::field<&Model::key>("key"),
                                           json::field<&Model::model_id>("model_id"),
                                           json::field<&Model::enabled>("enabled"),
                                           json::field<&Model::context_tokens>("context_tokens"),
                                           json::field<&Model::context_tiers>("context_tiers"),
                                           json::field<&Model::supports_tools>("supports_tools"),
                                           json::field<&Model::supports_images>("supports_images"),
                                           json::field<&Model::reasoning>("reasoning"),
                                           json::field<&Model::thinking>("thinking"),
                                           json::field<&Model::timeout_ms>("timeout_ms").null_when_absent(),
                                       });
  return r;
}

const json::RecordOf<AgentModelConfig>& json_record(std::type_identity<AgentModelConfig>) {
  static const auto r = json::Record::of<AgentModelConfig>(
      "AgentModelConfig", {
                              json::field<&AgentModelConfig::model>("model"),
                              json::field<&AgentModelConfig::allow_http>("allow_http"),
                              json::field<&AgentModelConfig::updated_at>("updated_at"),
                              json::field<&AgentModelConfig::last_probe_ok>("last_probe_ok"),
                              json::field<&AgentModelConfig::last_probe_msg>("last_probe_msg"),
                          });
  return r;
}

const json::RecordOf<SaveModelReq>& json_record(std::type_identity<SaveModelReq>) {
  static const auto r =
      json::Record::of<SaveModelReq>("SaveModelReq", {
                                                         json::field<&SaveModelReq::name>("name"),
                                                         json::field<&SaveModelReq::api>("api"),
                                                         json::field<&SaveModelReq::base_url>("base_url"),
                                                         json::field<&SaveModelReq::key>("key"),
                                                         json::field<&SaveModelReq::model_id>("model_id"),
                                                         json::field<&SaveModelReq::allow_http>("allow_http"),
                                                         json::field<&SaveModelReq::supports_tools>("supports_tools"),
                                                         json::field<&SaveModelReq::context_tokens>("context_tokens"),
                                                         json::field<&SaveModelReq::timeout_ms>("timeout_ms"),
                                                     });
  return r;
}

const json::RecordOf<ModelSettingsView>& json_record(std::type_identity<ModelSettingsView>) {
  static const auto r = json::Record::of<ModelSettingsView>(
      "ModelSettingsView", {
                               json::field<&ModelSettingsView::configured>("configured"),
                               json::field<&ModelSettingsView::name>("name"),
                               json::field<&ModelSettingsView::api>("api"),
                               json::field<&ModelSettingsView::target>("target"),
                               json::field<&ModelSettingsView::model_id>("model_id"),
                               json::field<&ModelSettingsView::has_key>("has_key"),
                               json::field<&ModelSettingsView::allow_http>("allow_http"),
                               json::field<&ModelSettingsView::supports_tools>("supports_tools"),
                               json::field<&ModelSettingsView::context_tokens>("context_tokens"),
                               json::field<&ModelSettingsView::timeout_ms>("timeout_ms").null_when_absent(),
                               json::field<&ModelSettingsView::updated_at>("updated_at"),
                               json::field<&ModelSettingsView::last_probe_ok>("last_probe_ok").null_when_absent(),
                               json::field<&ModelSettingsView::last_probe_msg>("last_probe_msg"),
                               json::field<&ModelSettingsView::can_edit>("can_edit"),
                               json::field<&ModelSettingsView::can_apply_plan>("can_apply_plan"),
                           });
  return r;
}

std::optional<AgentModelConfig> load_model_config(const fs::path& data_dir) {
  const auto bytes = core::read_file(data_dir / kModelConfigFile);
  if (!bytes) return std::nullopt;
  auto config = json::read_bytes<AgentModelConfig>(*bytes);
  if (!config) return std::nullopt;
  const Model& m = config->model;
  if (core::trim_unicode(m.base_url).empty() && core::trim_unicode(m.model_id).empty()) return std::nullopt;
  return std::move(*config);
}

core::Result<void> save_model_config(const fs::path& data_dir, const AgentModelConfig& config,
                                     core::AtomicFileOps& ops) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return core::fail(core::Error::from_system(ec));

  const fs::path temp = data_dir / kModelConfigTempFile;
  const fs::path target = data_dir / kModelConfigFile;
  // open_truncate removes a leftover temporary file first, so the new one
  // never inherits a wider mode; the rename then carries owner-only access
  // over whatever file was there.
  auto saved = core::save_through(temp, target, json::to_pretty(config), core::kSecretFileMode, ops);
  if (saved) return {};
  const bool writing = saved.error().step == core::SaveStep::kWrite;
  core::Error e(fmt::format("{}{}", writing ? "写入临时模型配置失败：" : "保存模型配置失败：",
                            core::display_path(writing ? temp : target)),
                core::ErrorKind::kInternal);
  e.caused_by(saved.error().error);
  return core::fail(std::move(e));
}

core::Result<void> delete_model_config(const fs::path& data_dir) {
  const fs::path path = data_dir / kModelConfigFile;
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec) return {};
  if (!fs::remove(path, ec) && ec) return core::fail(core::Error::from_system(ec));
  return {};
}

std::string updated_at_text(core::SystemTime now) { return core::format_local(now, "%Y-%m-%d %H:%M:%S"); }

ModelSettingsView model_view(const std::optional<AgentModelConfig>& stored) {
  if (!stored) return ModelSettingsView{};
  const Model& m = stored->model;
  ModelSummary s = model_summary(m);
  return ModelSettingsView{
      .configured = m.enabled && !core::trim_unicode(m.base_url).empty() && !core::trim_unicode(m.model_id).empty(),
      .name = std::move(s.name),
      .api = std::move(s.api),
      .target = std::move(s.target),
      .model_id = std::move(s.model_id),
      .has_key = s.has_key,
      .allow_http = stored->allow_http,
      .supports_tools = s.supports_tools,
      .context_tokens = s.context_tokens,
      .timeout_ms = s.timeout_ms,
      .updated_at = stored->updated_at,
      .last_probe_ok = stored->last_probe_ok,
      .last_probe_msg = stored->last_probe_msg,
  };
}

}  // namespace vexa::agent::model
