#include "vexa-model/src/collect_file.hpp"

#include <system_error>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::model {
namespace {

bool names_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && !ec;
}

}  // namespace

std::optional<CollectConfig> read_collect_file(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  // The file is text: a stray byte anywhere, also in a key the reader skips,
  // makes it unreadable.
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  auto config = read_collect_config(*bytes);
  if (!config) return std::nullopt;
  auto normalized = normalize_collect_config(std::move(*config));
  if (!normalized) return std::nullopt;
  return std::move(*normalized);
}

json::ReadResult<CollectConfig> read_collect_config(std::string_view text) {
  return json::read_bytes<CollectConfig>(text);
}

json::ReadResult<ChannelConfig> read_channel_config(std::string_view text) {
  return json::read_bytes<ChannelConfig>(text);
}

json::ReadResult<ChannelConfig> read_channel_config_value(const json::Value& value) {
  return json::read_value<ChannelConfig>(value);
}

std::string write_collect_json(const CollectConfig& config) { return json::to_pretty(config); }

CollectConfig load_collect_file(const std::filesystem::path& path) {
  if (!names_regular_file(path)) return default_collect_config();
  if (auto config = read_collect_file(path)) return std::move(*config);
  core::log::warn("vexa_collect", "采集配置文件 {} 无法解析，回退到默认仿真模式", core::display_path(path));
  return default_collect_config();
}

json::Value channel_config_to_value(const ChannelConfig& channel) { return json::to_value(channel); }

void write_channel_list(json::Sink& sink, const std::vector<ChannelConfig>& channels) {
  sink.key("channels");
  json::Codec<std::vector<ChannelConfig>>::write(sink, channels);
}

void write_channel_kind_entry(json::Sink& sink, ChannelKind kind) {
  sink.key("kind");
  json::Codec<ChannelKind>::write(sink, kind);
}

void write_collect_mode_entry(json::Sink& sink, std::string_view key, CollectMode mode) {
  sink.key(key);
  json::Codec<CollectMode>::write(sink, mode);
}

void write_collect_mode_override_field(json::Sink& sink, const std::optional<CollectMode>& mode) {
  if (mode) write_collect_mode_entry(sink, "collect_mode_override", *mode);
}

std::string write_datasource_view(const CollectConfig& config) {
  std::string out;
  json::TextWriter w(out, json::Layout::kCompact, NumberForm::kApi);
  w.begin_object();
  w.key("config");
  json::Codec<CollectConfig>::write(w, config);
  w.key("read_only");
  w.boolean(true);
  w.end_object();
  return out;
}

}  // namespace vexa::model
