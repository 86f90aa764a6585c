#include "vexa-plugins/src/spawn.hpp"

#include <cassert>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/output_pump.hpp"
#include "vexa-plugins/src/predicates.hpp"

extern char** environ;

namespace vexa::plugins::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "orvanta::plugins";

// An environment as "NAME=value" entries. A changed variable moves to the
// end, so that the entries show the order of the changes.
class Environment {
 public:
  static Environment of_this_process() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
    return env;
  }

  void set(std::string_view name, std::string_view value) {
    remove(name);
    entries_.push_back(fmt::format("{}={}", name, value));
  }

  void remove(std::string_view name) {
    std::erase_if(entries_, [name](const std::string& e) {
      return e.size() > name.size() && e[name.size()] == '=' && std::string_view(e).starts_with(name);
    });
  }

  std::vector<std::string> entries() && { return std::move(entries_); }

 private:
  std::vector<std::string> entries_;
};

// The variables every program of plug-in `id` gets, after its own ones.
void set_plugin_variables(Environment& env, std::string_view id, const fs::path& dir, const SpawnEnv& spawn) {
  env.set("VEXA_PLUGIN_ID", id);
  env.set("VEXA_PLUGIN_DIR", dir.native());
  env.set("VEXA_PLUGIN_STATE", spawn.state_dir.native());
  env.set("VEXA_APP_VERSION", spawn.app_version);
  env.set("PYTHONIOENCODING", "utf-8");
  env.set("PYTHONUNBUFFERED", "1");
  // The data variables come only from the grant, never from the server.
  env.remove("VEXA_API_BASE");
  env.remove("VEXA_DATA_ACCESS");
}

core::Result<void> make_state_dir(const fs::path& state_dir) {
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  return {};
}

core::StartOptions start_options(const fs::path& dir, Environment env) {
  core::StartOptions options;
  options.working_dir = dir;
  options.environment = std::move(env).entries();
  return options;
}

}  // namespace

std::string err_spawn_failed(std::string_view program, std::string_view error) {
  return fmt::format("启动插件程序失败（{}）：{}", program, error);
}

std::string err_service_spawn_failed(std::string_view program, std::string_view error) {
  return fmt::format("启动后台服务失败（{}）：{}", program, error);
}

core::Result<PluginProgram> spawn(asio::any_io_executor io, std::string_view id, const fs::path& dir,
                                  const manifest::Manifest& manifest, const SpawnEnv& env, LogSink sink) {
  if (!manifest.run) return core::fail("说明书没有 run", core::ErrorKind::kInvalid);
  const manifest::RunEntry entry = manifest::run_for_current_os(*manifest.run);
  const fs::path program = manifest::program_path(entry.command, dir);
  if (auto made = make_state_dir(env.state_dir); !made) return core::fail(made.error());

  Environment vars = Environment::of_this_process();
  for (const auto& [name, value] : manifest.run->env) vars.set(name, value);  // a map: in name order
  set_plugin_variables(vars, id, dir, env);
  if (env.api_base && !env.data_access.empty()) {
    vars.set("VEXA_API_BASE", *env.api_base);
    vars.set("VEXA_DATA_ACCESS", fmt::format("{}", fmt::join(env.data_access, ",")));
  }
  auto started = core::start_program(io, program, entry.args, start_options(dir, std::move(vars)));
  if (!started) {
    return core::fail(err_spawn_failed(core::display_path(program), started.error().message()), core::ErrorKind::kPeer);
  }
  if (!started->input) return core::fail("拿不到插件标准输入", core::ErrorKind::kPeer);
  if (!started->output) return core::fail("拿不到插件标准输出", core::ErrorKind::kPeer);
  if (started->errors) {
    asio::co_spawn(io, pump_stderr(std::move(*started->errors), std::move(sink)),
                   core::logged_detached("插件标准错误转写", kLogTarget));
  }
  return PluginProgram{std::move(started->process), std::move(*started->input), std::move(*started->output)};
}

core::Result<ServiceProgram> spawn_service(asio::any_io_executor io, std::string_view id, const fs::path& dir,
                                           const manifest::KvService& service, const SpawnEnv& env, LogSink sink) {
  const fs::path program = manifest::program_path(core::trim_unicode(service.command), dir);
  if (auto made = make_state_dir(env.state_dir); !made) return core::fail(made.error());
  Environment vars = Environment::of_this_process();
  set_plugin_variables(vars, id, dir, env);
  auto started = core::start_program(io, program, service.args, start_options(dir, std::move(vars)));
  if (!started) {
    return core::fail(err_service_spawn_failed(core::display_path(program), started.error().message()),
                      core::ErrorKind::kPeer);
  }
  assert(started->input && started->output && started->errors);  // all three were asked as pipes
  asio::co_spawn(io, pump_service_output(std::move(*started->output), "服务", sink),
                 core::logged_detached("后台服务输出转写", kLogTarget));
  asio::co_spawn(io, pump_service_output(std::move(*started->errors), "服务", std::move(sink)),
                 core::logged_detached("后台服务输出转写", kLogTarget));
  return ServiceProgram{std::move(started->process), std::move(*started->input)};
}

}  // namespace vexa::plugins::host
