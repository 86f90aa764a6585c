#pragma once

// The installation of the server's service: program path, configuration file
// and data directory, the folder rules, config.toml, the gateway preset, then
// the registration itself.

#include <filesystem>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/service/service.hpp"

namespace vexa::server::process {

// Writes <data_dir>/project/collect.json with the preset gateway `address`
// unless a regular file is there already. Returns true when it wrote the
// file. Error: "ZENTRA 地址配置无效：{}" for a refused address; folder and
// write failures unchanged.
core::Result<bool> preset_collect_json(const std::filesystem::path& data_dir, std::string_view address,
                                       const service::CollectPresetRenderer& render);

// The renderer over vexa-core's collect configuration: normalize_collect_config
// and write_collect_json.
core::Result<std::string> render_collect_preset(std::string_view address);

// Installs (or updates in place) the service; prints its progress lines to
// host.out and returns the first error.
core::Result<void> install_service(const service::ServiceInstallOptions& options, service::ServiceHost& host);

}  // namespace vexa::server::process
