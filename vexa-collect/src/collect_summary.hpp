#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/channel.hpp"

// The communication settings of a collect configuration, as an import's
// precheck compares and shows them: the source mode, the gateway address
// and the poll interval; the channels take no part. Pure; any thread.
namespace vexa::collect {

struct CommSettings {
  std::string mode = "sim";  // "sim" or "zentra"
  std::string zentra_url;
  std::uint64_t poll_interval_ms = 2000;

  friend bool operator==(const CommSettings&, const CommSettings&) = default;
};

// The settings of `config`; without one (a project without collect.json)
// "sim", "" and 2000.
CommSettings comm_settings_of(const std::optional<model::CollectConfig>& config);

// Writes `key` and, as its value, {"mode", "zentra_url", "poll_interval_ms"}
// in this order into the object that `out` is writing. The address is
// written with its password masked (model::mask_url_password), as every view
// of the data source shows it.
void write_collect_summary(core::json::Sink& out, std::string_view key, const CommSettings& settings);

}  // namespace vexa::collect
