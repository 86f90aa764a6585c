#include "vexa-collect/src/collect_summary.hpp"

#include "vexa-model/src/collect_secrets.hpp"

namespace vexa::collect {

CommSettings comm_settings_of(const std::optional<model::CollectConfig>& config) {
  if (!config) return {};
  return CommSettings{config->mode == model::SourceMode::kZentra ? "zentra" : "sim", config->zentra_url,
                      config->poll_interval_ms};
}

void write_collect_summary(core::json::Sink& out, std::string_view key, const CommSettings& settings) {
  out.key(key);
  out.begin_object();
  out.key("mode");
  out.string(settings.mode);
  out.key("zentra_url");
  out.string(model::mask_url_password(settings.zentra_url));
  out.key("poll_interval_ms");
  out.unsigned_integer(settings.poll_interval_ms);
  out.end_object();
}

}  // namespace vexa::collect
