#include "vexa-server/src/process/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"

namespace vexa::server::process {

namespace fs = std::filesystem;

ServerConfig ServerConfig::defaults() {
  ServerConfig cfg;
  cfg.data_dir = default_data_dir();
  cfg.base_dir = data_root();
  return cfg;
}

namespace {

// A configuration file is a few hundred bytes; the cap keeps a wrong path
// (a log, an image) from being read whole into memory.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

constexpr const char* kAcceptedKeys =
    "`listen`, `data_dir`, `log_level`, `log_retention_days`, `allowed_hosts`, `release_keys`, `plugin_index_keys`";

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", *node.value<std::string>());
    case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<std::int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", *node.value<double>());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    default: return "date-time";
  }
}

std::string at(const toml::node& node) {
  const auto& src = node.source();
  return fmt::format("TOML parse error at line {}, column {}", src.begin.line, src.begin.column);
}

core::Result<std::string> string_value(const toml::node& node, const char* key) {
  if (auto s = node.value<std::string>(); s && node.is_string()) return *s;
  return core::fail(fmt::format("{}: invalid type: {}, expected a string for key `{}`", at(node), describe(node), key),
                    core::ErrorKind::kInvalid);
}

// An array of strings.
core::Result<std::vector<std::string>> string_list(const toml::node& node, const char* key) {
  const auto* array = node.as_array();
  if (!array) {
    return core::fail(
        fmt::format("{}: invalid type: {}, expected a sequence for key `{}`", at(node), describe(node), key),
        core::ErrorKind::kInvalid);
  }
  std::vector<std::string> out;
  for (const auto& item : *array) {
    auto text = string_value(item, key);
    if (!text) return core::fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// An array of public keys: 64 hexadecimal digits each, kept as written.
core::Result<std::vector<std::string>> key_list(const toml::node& node, const char* key) {
  auto keys = string_list(node, key);
  if (!keys) return keys;
  const auto& array = *node.as_array();
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const std::string& k = (*keys)[i];
    if (k.size() != 64 ||
        !std::all_of(k.begin(), k.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      return core::fail(fmt::format("{}: invalid value: string \"{}\", expected 64 hexadecimal digits for key `{}`",
                                    at(*array.get(i)), k, key),
                        core::ErrorKind::kInvalid);
    }
  }
  return keys;
}

// Applies the keys of `table` onto `cfg`; the error text is the reader's message.
core::Result<void> apply_table(const toml::table& table, ServerConfig& cfg) {
  for (const auto& [key, node] : table) {
    const std::string_view name = key.str();
    if (name == "listen") {
      auto text = string_value(node, "listen");
      if (!text) return core::fail(text.error());
      auto addr = net::SocketAddr::parse(*text);
      if (!addr) {
        return core::fail(fmt::format("{}: invalid socket address syntax `{}` for key `listen`", at(node), *text),
                          core::ErrorKind::kInvalid);
      }
      cfg.listen = *addr;
    } else if (name == "data_dir") {
      auto text = string_value(node, "data_dir");
      if (!text) return core::fail(text.error());
      cfg.data_dir = fs::path(*text);
    } else if (name == "log_level") {
      auto text = string_value(node, "log_level");
      if (!text) return core::fail(text.error());
      cfg.log_level = *text;
    } else if (name == "log_retention_days") {
      if (!node.is_integer()) {
        return core::fail(
            fmt::format("{}: invalid type: {}, expected u32 for key `log_retention_days`", at(node), describe(node)),
            core::ErrorKind::kInvalid);
      }
      const std::int64_t v = *node.value<std::int64_t>();
      if (v < 0 || v > 4294967295LL) {
        return core::fail(
            fmt::format("{}: invalid value: integer `{}`, expected u32 for key `log_retention_days`", at(node), v),
            core::ErrorKind::kInvalid);
      }
      cfg.log_retention_days = static_cast<std::uint32_t>(v);
    } else if (name == "allowed_hosts") {
      auto hosts = string_list(node, "allowed_hosts");
      if (!hosts) return core::fail(hosts.error());
      cfg.allowed_hosts = std::move(*hosts);
    } else if (name == "release_keys" || name == "plugin_index_keys") {
      const bool release = name == "release_keys";
      auto keys = key_list(node, release ? "release_keys" : "plugin_index_keys");
      if (!keys) return core::fail(keys.error());
      (release ? cfg.release_keys : cfg.plugin_index_keys) = std::move(*keys);
    } else {
      return core::fail(fmt::format("{}: unknown field `{}`, expected one of {}", at(node), name, kAcceptedKeys),
                        core::ErrorKind::kInvalid);
    }
  }
  return {};
}

core::Result<ServerConfig> read_config_file(const fs::path& path) {
  const auto read = core::read_file(path, kMaxConfigBytes);
  if (!read) {
    return core::fail(
        core::Error(fmt::format("读取配置文件失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(read.error())));
  }
  const std::string& text = *read;
  auto invalid = [&](std::string cause) {
    return core::fail(
        core::Error(fmt::format("配置文件格式不对：{}", core::display_path(path)), core::ErrorKind::kInvalid)
            .caused_by(std::move(cause)));
  };
  if (!core::is_valid_utf8(text)) return invalid("stream did not contain valid UTF-8");

  ServerConfig cfg;
  cfg.data_dir = default_data_dir();
  try {
    const toml::table table = toml::parse(text, core::display_path(path));
    if (auto applied = apply_table(table, cfg); !applied) return invalid(applied.error().message());
  } catch (const toml::parse_error& e) {
    return invalid(fmt::format("TOML parse error at line {}, column {}: {}", e.source().begin.line,
                               e.source().begin.column, e.description()));
  }

  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  const fs::path parent = ec ? path.parent_path() : canonical.parent_path();
  if (!parent.empty()) cfg.base_dir = parent;
  return cfg;
}

bool is_regular_file_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

// Text for a TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_basic_escape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  return out;
}

// The key settings of `cfg` as lines of config.toml, none for the built-in
// keys: a file written again from a loaded one keeps the keys it named.
std::string configured_keys(const ServerConfig& cfg) {
  std::string out;
  const auto add = [&out](std::string_view key, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::vector<std::string> quoted;
    for (const std::string& k : keys) quoted.push_back(fmt::format("\"{}\"", toml_basic_escape(k)));
    out += fmt::format("{} = [{}]\n", key, fmt::join(quoted, ", "));
  };
  if (!cfg.release_keys.empty() || !cfg.plugin_index_keys.empty()) {
    out += "\n# 验签用的 Ed25519 公钥（自建升级服务器 / 插件源）\n";
  }
  add("release_keys", cfg.release_keys);
  add("plugin_index_keys", cfg.plugin_index_keys);
  return out;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!core::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

fs::path data_root() {
  if (auto root = env_text("VEXA_DATA_ROOT")) return fs::path(*root);
  if (auto program_data = env_text("ProgramData")) return fs::path(*program_data) / "Orvanta";
#ifdef _WIN32
  return fs::path("C:\\ProgramData\\Orvanta");
#else
  if (::geteuid() == 0) return fs::path("/var/lib/orvanta");
  if (auto xdg = env_text("XDG_DATA_HOME")) return fs::path(*xdg) / "orvanta";
  if (auto home = env_text("HOME")) return fs::path(*home) / ".local" / "share" / "orvanta";
  return fs::path("/var/lib/orvanta");
#endif
}

fs::path default_data_dir() {
  if (auto dir = env_text("VEXA_DATA_DIR")) return fs::path(*dir);
  return data_root() / "data";
}

core::Result<ServerConfig> load_server_config(const std::optional<fs::path>& explicit_path) {
  if (explicit_path) return read_config_file(*explicit_path);
  if (const char* raw = std::getenv("VEXA_CONFIG"); raw != nullptr && core::is_valid_utf8(raw)) {
    const std::string_view trimmed = core::trim_unicode(raw);
    if (trimmed.empty()) return ServerConfig::defaults();
    return read_config_file(fs::path(std::string(trimmed)));
  }
  const fs::path candidate = data_root() / "config.toml";
  if (is_regular_file_following_links(candidate)) return read_config_file(candidate);
  return ServerConfig::defaults();
}

void trust_configured_keys(const ServerConfig& cfg) {
  vexa::plugins::host::set_trusted_keys({cfg.plugin_index_keys, cfg.release_keys});
}

fs::path resolve_data_dir(const ServerConfig& cfg, const std::optional<fs::path>& override_dir) {
  if (override_dir) return *override_dir;
  if (cfg.data_dir.is_absolute() || !cfg.base_dir) return cfg.data_dir;
  return *cfg.base_dir / cfg.data_dir;
}

std::string render_config_template(const ServerConfig& cfg) {
  std::string data_dir = core::to_utf8_lossy(cfg.data_dir.native());
  std::replace(data_dir.begin(), data_dir.end(), '\\', '/');
  const std::string level(core::trim_unicode(cfg.log_level));
  return fmt::format(
      "{}{}",
      fmt::format(
          "# Orvanta 服务端配置文件（独立存放于数据目录，不存于程序安装目录）\n"
          "# 修改后重启服务即可生效。\n"
          "\n"
          "# HTTP / WebSocket / MCP 监听地址：\n"
          "# - 仅本机访问：127.0.0.1:8620\n"
          "# - 车间大屏 / 局域网访问：0.0.0.0:8620\n"
          "listen = \"{}\"\n"
          "\n"
          "# 独立数据目录（存放工程画面、点表、报警库、历史库、OEE 与运行日志）。\n"
          "# 遵循架构决策 D05：请勿将数据目录放在应用安装目录内。\n"
          "data_dir = \"{}\"\n"
          "\n"
          "# 运行日志级别（error / warn / info / debug）\n"
          "log_level = \"{}\"\n"
          "\n"
          "# 日志文件保留天数（存于 <data_dir>/logs/vexa-YYYY-MM-DD.log）\n"
          "log_retention_days = {}\n"
          "\n"
          "# allowed_hosts = [\"scada.example.local\"]  # 除 IP 地址、localhost 与本机主机名外允许访问的主机名（可选）\n",
          cfg.listen.to_string(), toml_basic_escape(data_dir), toml_basic_escape(level), cfg.log_retention_days),
      configured_keys(cfg));
}

}  // namespace vexa::server::process
