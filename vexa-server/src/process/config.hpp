#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/path_keys.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server::process {

// The configuration record of config.toml. One value per process start,
// owned by the caller and copied freely.
struct ServerConfig {
  net::SocketAddr listen = net::SocketAddr::v4("127.0.0.1", 8620);
  std::filesystem::path data_dir;
  std::string log_level = "info";
  std::uint32_t log_retention_days = 14;
  // Host names besides IP literals, "localhost" and this machine's names that
  // requests may name in `Host`; empty unless the file lists some.
  std::vector<std::string> allowed_hosts;
  // The Ed25519 public keys (64 hexadecimal digits each) that may sign the
  // update manifest and the official plug-in index, in place of the
  // built-in ones; empty: the built-in key.
  std::vector<std::string> release_keys;
  std::vector<std::string> plugin_index_keys;
  // The folder onto which a relative data_dir is joined: the folder of the
  // file that was read, or the data root when no file was read.
  std::optional<std::filesystem::path> base_dir;

  // The defaults: data_dir from default_data_dir, base_dir the data root.
  static ServerConfig defaults();
};

// The data root: VEXA_DATA_ROOT if set; otherwise the platform's default
// (Windows: %ProgramData%\Orvanta; Linux: $ProgramData/Orvanta when set, else
// /var/lib/orvanta for root and $XDG_DATA_HOME/orvanta for other users).
// Environment values are trimmed of Unicode white space; blank or non-UTF-8
// values count as not set. Never fails.
std::filesystem::path data_root();

// VEXA_DATA_DIR if set, else data_root()/data. Never fails.
std::filesystem::path default_data_dir();

// Locates and strictly reads config.toml. `explicit_path` (the --config
// option) is used unchanged; otherwise VEXA_CONFIG, then data_root()/config.toml.
// Errors: "读取配置文件失败：{}" (also for a device, a FIFO, a folder or a file
// over 1 MiB) and "配置文件格式不对：{}", with the cause.
core::Result<ServerConfig> load_server_config(const std::optional<std::filesystem::path>& explicit_path);

// Makes the keys of `cfg` the ones that verify update manifests and the
// official plug-in index in this process (an empty list: the built-in key).
// Called at start, before any verifying fetch.
void trust_configured_keys(const ServerConfig& cfg);

// The effective data directory: `override_dir` unchanged when given, else
// data_dir joined onto base_dir when relative.
std::filesystem::path resolve_data_dir(const ServerConfig& cfg,
                                       const std::optional<std::filesystem::path>& override_dir);

// The complete commented config.toml text for `cfg` (LF line ends).
std::string render_config_template(const ServerConfig& cfg);

// The comparison keys of paths (the backup settings use them too).
using core::normalize_path_key;
using core::path_within;

// An environment variable trimmed of Unicode white space; nullopt when unset,
// blank or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace vexa::server::process
