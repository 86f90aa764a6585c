// Installation of the service: program path, configuration file and data
// directory, the folder rules, config.toml, the gateway preset, then the
// registration itself.
#include <ostream>

#include <fmt/format.h>

#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_collect.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/process/config.hpp"
#include "vexa-server/src/process/data_dir.hpp"
#include "vexa-server/src/process/service_install.hpp"

namespace vexa::server::process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Where the installation puts things, settled before anything is written.
struct InstallPlan {
  fs::path program;
  fs::path program_dir;
  fs::path config_path;
  bool config_exists = false;
  ServerConfig config;  // data_dir is the effective data directory
};

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

core::Result<void> settle_program(InstallPlan& plan, service::ServiceHost& host) {
  auto program = host.program_path();
  if (!program) return core::fail(program.error());
  std::error_code ec;
  fs::path canonical = fs::canonical(*program, ec);
  if (ec) canonical = *program;
  std::string text = core::display_path(canonical);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  plan.program = fs::path(text);
  plan.program_dir = plan.program.has_parent_path() ? plan.program.parent_path() : fs::path(".");
  return {};
}

fs::path onto_data_root(const fs::path& p) { return p.is_absolute() ? p : process::data_root() / p; }

core::Result<void> settle_config(InstallPlan& plan, const service::ServiceInstallOptions& options) {
  plan.config_path = options.config ? onto_data_root(*options.config) : process::data_root() / "config.toml";
  plan.config_exists = names_regular_file(plan.config_path);
  if (plan.config_exists) {
    auto loaded = process::load_server_config(plan.config_path);
    if (!loaded) return core::fail(loaded.error());
    plan.config = *loaded;
  } else {
    plan.config.listen = net::SocketAddr::v4("0.0.0.0", 8620);
    plan.config.data_dir = process::default_data_dir();
  }
  if (options.listen) plan.config.listen = *options.listen;
  if (options.data_dir) plan.config.data_dir = onto_data_root(*options.data_dir);
  if (plan.config.data_dir.is_relative()) {
    const fs::path base = plan.config_path.has_parent_path() ? plan.config_path.parent_path() : process::data_root();
    plan.config.data_dir = base / plan.config.data_dir;
  }
  return {};
}

core::Result<void> check_folder_rules(const InstallPlan& plan) {
  if (process::path_within(plan.config.data_dir, plan.program_dir)) {
    return core::fail(fmt::format("数据目录（{}）不能放在应用安装目录（{}）内（架构决策 D05），请改为独立路径如 {}",
                                  core::display_path(plan.config.data_dir), core::display_path(plan.program_dir),
                                  core::display_path(process::default_data_dir())),
                      core::ErrorKind::kInvalid);
  }
  if (process::path_within(plan.config_path, plan.program_dir)) {
    return core::fail(fmt::format("配置文件（{}）不能放在应用安装目录（{}）内（架构决策 D05），请改为独立路径如 {}",
                                  core::display_path(plan.config_path), core::display_path(plan.program_dir),
                                  core::display_path(process::data_root() / "config.toml")),
                      core::ErrorKind::kInvalid);
  }
  return {};
}

core::Result<void> create_folder(const fs::path& dir, std::string_view message) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return {};
  const std::string shown = core::display_path(dir);
  return core::fail(core::Error::from_system(ec).context(fmt::vformat(message, fmt::make_format_args(shown))));
}

core::Result<void> create_folders(const InstallPlan& plan) {
  if (plan.config_path.has_parent_path()) {
    if (auto c = create_folder(plan.config_path.parent_path(), "创建配置目录失败：{}"); !c) return c;
  }
  if (auto d = create_data_dir(plan.config.data_dir); !d) return d;
  return create_folder(plan.config.data_dir / "logs", "创建日志目录失败：{}");
}

core::Result<void> write_config(const InstallPlan& plan) {
  auto written = core::write_atomic(plan.config_path, process::render_config_template(plan.config), true);
  if (!written) {
    return core::fail(
        written.error().context(fmt::format("写入配置文件失败：{}", core::display_path(plan.config_path))));
  }
  return {};
}

service::ServiceSpec service_spec(const InstallPlan& plan, const service::ServiceInstallOptions& options) {
  service::ServiceSpec spec;
  spec.name = options.service_name;
  spec.display_name = options.display_name;
  spec.program = plan.program;
  spec.args = {
      "service", "run", "--service-name", options.service_name, "--config", core::display_path(plan.config_path)};
  spec.image_path = service::quote_command_line(spec.program, spec.args);
  return spec;
}

// Updates a registered service in place (stopped first), or creates it.
core::Result<void> register_service(const service::ServiceSpec& spec, service::ServiceHost& host) {
  service::ServiceManager& manager = host.manager;
  if (manager.open(spec.name)) {
    auto status = manager.query_status(spec.name);
    if (!status) return core::fail(status.error());
    if (status->state != static_cast<std::uint32_t>(service::ServiceState::kStopped)) {
      // Reconfiguring goes ahead even when the service does not stop in time.
      (void)manager.stop(spec.name);
      (void)service::wait_for_service_state(manager, spec.name, service::ServiceState::kStopped, 15s, host.clock);
    }
    if (auto c = manager.change_config(spec); !c) return core::fail(c.error().context("更新已有 Windows 服务配置失败"));
    host.out << fmt::format("已更新已有 Windows 服务：{}\n", spec.name);
    return {};
  }
  if (auto c = manager.create(spec); !c) return core::fail(c.error().context("注册 Windows 服务失败"));
  host.out << fmt::format("已注册 Windows 服务（开机自启）：{}\n", spec.name);
  return {};
}

}  // namespace

core::Result<std::string> render_collect_preset(std::string_view address) {
  model::CollectConfig preset;
  preset.mode = model::SourceMode::kZentra;
  preset.zentra_url = std::string(address);
  preset.poll_interval_ms = 2000;
  auto normalized = model::normalize_collect_config(std::move(preset));
  if (!normalized) return core::fail(normalized.error().to_error());
  return model::write_collect_json(*normalized);
}

core::Result<bool> preset_collect_json(const fs::path& data_dir, std::string_view address,
                                       const service::CollectPresetRenderer& render) {
  if (names_regular_file(project::collect_file_path(data_dir))) return false;
  auto text = render(core::trim_unicode(address));
  if (!text) {
    if (text.error().kind() == core::ErrorKind::kInvalid) {
      return core::fail(fmt::format("ZENTRA 地址配置无效：{}", text.error().message()), core::ErrorKind::kInvalid);
    }
    return core::fail(text.error());
  }
  *text += '\n';
  return project::preset_collect_file(data_dir, *text);
}

core::Result<void> install_service(const service::ServiceInstallOptions& options, service::ServiceHost& host) {
  InstallPlan plan;
  if (auto p = settle_program(plan, host); !p) return p;
  if (auto c = settle_config(plan, options); !c) return c;
  if (auto r = check_folder_rules(plan); !r) return r;
  if (auto f = create_folders(plan); !f) return f;
  if (options.data_dir || options.listen || !plan.config_exists) {
    if (auto w = write_config(plan); !w) return w;
  }
  const std::string_view address = options.zentra_url ? core::trim_unicode(*options.zentra_url) : std::string_view();
  if (!address.empty()) {
    if (auto preset = preset_collect_json(plan.config.data_dir, address, host.collect_preset); !preset) {
      return core::fail(preset.error());
    }
  }
  if (auto m = service::open_service_manager(host.manager, service::ManagerAccess::kCreate); !m) return m;
  const service::ServiceSpec spec = service_spec(plan, options);
  if (auto r = register_service(spec, host); !r) return r;
  (void)host.manager.describe(spec.name, std::string(service::kServiceDescription));
  (void)host.manager.set_failure_actions(spec.name, service::service_failure_actions());

  host.out << fmt::format("可执行文件：{}\n", core::display_path(plan.program))
           << fmt::format("配置文件：{}\n", core::display_path(plan.config_path))
           << fmt::format("数据目录：{}\n", core::display_path(plan.config.data_dir))
           << fmt::format("监听地址：http://{}（MCP: /mcp）\n", plan.config.listen.to_string());
  if (!options.start) return {};
  if (auto s = host.manager.start(spec.name); !s) return core::fail(s.error().context("启动 Windows 服务失败"));
  if (auto w =
          service::wait_for_service_state(host.manager, spec.name, service::ServiceState::kRunning, 20s, host.clock);
      !w)
    return w;
  host.out << "服务已启动并进入 Running 状态。\n";
  return {};
}

}  // namespace vexa::server::process
