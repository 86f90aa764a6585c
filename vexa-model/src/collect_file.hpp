#pragma once

#include "vexa-model/src/model_base.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/json_error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"

// The JSON forms of the collect configuration and of a channel, and reading
// the collect file (where it lies is the project library's to say:
// project::collect_file_path()). Reading takes exactly what the text says;
// normalisation (channel.hpp) is the caller's next step.
namespace vexa::model {

// A whole JSON text (bytes that must be UTF-8; a byte-order mark is refused)
// as a collect configuration or as one channel. Errors carry the position and
// the path of the faulty value.
json::ReadResult<CollectConfig> read_collect_config(std::string_view text);
json::ReadResult<ChannelConfig> read_channel_config(std::string_view text);
// A channel held as a parsed JSON value (plan payloads); errors have a path only.
json::ReadResult<ChannelConfig> read_channel_config_value(const json::Value& value);

// The pretty text of the file, without the final line feed that the savers
// append.
std::string write_collect_json(const CollectConfig& config);

// The configuration of the collect file at `path`, normalised. No regular file there
// gives the default silently; a file that cannot be read, that is no valid
// configuration or that normalisation refuses gives the default and the
// warning "采集配置文件 {path} 无法解析，回退到默认仿真模式". Never writes the file.
CollectConfig load_collect_file(const std::filesystem::path& path);

// The configuration of the collect file at `path`, normalised; none when it
// cannot be read, is no valid configuration or normalisation refuses it.
// Logs nothing.
std::optional<CollectConfig> read_collect_file(const std::filesystem::path& path);

// A channel as a generic JSON value (keys sorted).
json::Value channel_config_to_value(const ChannelConfig& channel);

// Writes the member `channels` (compact channel objects) into the object that
// `sink` is writing.
void write_channel_list(json::Sink& sink, const std::vector<ChannelConfig>& channels);

// Single members for the compact writers of other records: `kind` with the
// kind's word, `key` with a collect mode's word, and `collect_mode_override`
// (nothing when there is no override).
void write_channel_kind_entry(json::Sink& sink, ChannelKind kind);
void write_collect_mode_entry(json::Sink& sink, std::string_view key, CollectMode mode);
void write_collect_mode_override_field(json::Sink& sink, const std::optional<CollectMode>& mode);

// The compact body of the data-source settings: {"config": ..., "read_only": true}.
std::string write_datasource_view(const CollectConfig& config);

}  // namespace vexa::model
