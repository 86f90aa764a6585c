#include "vexa-server/src/service/systemd_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-core/src/program_run.hpp"

namespace vexa::server::service {

namespace fs = std::filesystem;

namespace {

// What the unit file of a service holds; written whole on each change.
struct UnitFile {
  std::string display_name;
  std::string description;
  std::string exec_start;  // the ExecStart value exactly as written
  std::string restart = "on-failure";
  long restart_sec = 5;
};

bool has_control(std::string_view s) {
  for (const unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Unit file values: one line each, '%' doubled so no specifier is expanded.
std::string escape_value(std::string_view v) {
  std::string out;
  for (const char c : v) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += v[i];
    if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
  }
  return out;
}

// KillMode=control-group is systemd's default, written out because the
// server counts on it: whatever its programs left running (an orphan that
// left its process group included) goes with the service.
std::string render_unit(const UnitFile& u) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "X-Orvanta-Description={}\n"
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={}\n"
      "KillMode=control-group\n"
      "KillSignal=SIGTERM\n"
      "Restart={}\n"
      "RestartSec={}\n"
      "LimitNOFILE=65536\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      escape_value(u.display_name), escape_value(u.description), u.exec_start, u.restart, u.restart_sec);
}

UnitFile parse_unit(std::string_view text) {
  UnitFile u;
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos && !line.starts_with('#')) {
      values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
  }
  u.display_name = unescape_value(values["Description"]);
  u.description = unescape_value(values["X-Orvanta-Description"]);
  u.exec_start = values["ExecStart"];
  u.restart = values["Restart"];
  u.restart_sec = std::strtol(values["RestartSec"].c_str(), nullptr, 10);
  return u;
}

core::Result<void> discard(const core::Result<std::string>& r) {
  if (!r) return core::fail(r.error());
  return {};
}

core::Error invalid(std::string text) { return core::Error(std::move(text), core::ErrorKind::kInvalid); }

core::Result<void> check_spec(const ServiceSpec& spec) {
  if (!valid_unit_name(spec.name)) return core::fail(invalid(fmt::format("invalid unit name: {}", spec.name)));
  if (has_control(spec.display_name) || spec.display_name.ends_with('\\')) {
    return core::fail(invalid("the display name holds a control character or ends with a backslash"));
  }
  return {};
}

std::string exec_start(const ServiceSpec& spec) {
  std::string line = systemd_quote(core::display_path(spec.program));
  for (const auto& a : spec.args) {
    line += ' ';
    line += systemd_quote(a);
  }
  return line;
}

std::string first_line(std::string_view text) {
  text = core::trim_unicode(text);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

fs::path systemd_unit_dir() {
  const char* set = std::getenv("VEXA_SYSTEMD_UNIT_DIR");
  return set && *set ? fs::path(set) : fs::path(kSystemdUnitDir);
}

fs::path systemctl_program() { return core::find_on_path("systemctl").value_or(fs::path(kSystemctl)); }

bool valid_unit_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.front() == '-') return false;
  for (const unsigned char c : name) {
    if (!std::isalnum(c) && c != ':' && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

std::string systemd_quote(std::string_view word) {
  static constexpr std::string_view kPlain = "/._:,+=@-";
  bool plain = !word.empty();
  for (const unsigned char c : word) {
    if (!std::isalnum(c) && kPlain.find(static_cast<char>(c)) == std::string_view::npos) plain = false;
  }
  if (plain) return std::string(word);
  std::string out = "\"";
  for (const unsigned char c : word) {
    if (c == '\\' || c == '"') out += {'\\', static_cast<char>(c)};
    else if (c == '%') out += "%%";
    else if (c == '$') out += "$$";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::uint32_t state_from_systemd(std::string_view active, std::string_view) {
  if (active == "active" || active == "reloading") return static_cast<std::uint32_t>(ServiceState::kRunning);
  if (active == "activating") return static_cast<std::uint32_t>(ServiceState::kStartPending);
  if (active == "deactivating") return static_cast<std::uint32_t>(ServiceState::kStopPending);
  if (active == "inactive" || active == "failed") return static_cast<std::uint32_t>(ServiceState::kStopped);
  return 0;
}

StartType start_type_from_systemd(std::string_view answer) {
  if (answer == "enabled" || answer == "enabled-runtime") return StartType::kAutoStart;
  if (answer == "disabled" || answer.starts_with("masked")) return StartType::kDisabled;
  return StartType::kOnDemand;
}

SystemdServiceManager::SystemdServiceManager(fs::path unit_dir, fs::path systemctl)
    : unit_dir_(std::move(unit_dir)), systemctl_(std::move(systemctl)) {}

fs::path SystemdServiceManager::unit_path(const std::string& name) const { return unit_dir_ / (name + ".service"); }

core::Result<std::string> SystemdServiceManager::systemctl(std::initializer_list<std::string> args,
                                                           bool allow_failure) const {
  std::vector<std::string> words{"--no-ask-password"};
  words.insert(words.end(), args.begin(), args.end());
  auto ran = core::run_program(systemctl_, words);
  if (!ran) return core::fail(ran.error());
  if (ran->status() != 0 && !allow_failure) {
    const std::string said = first_line(ran->err);
    return core::fail(said.empty() ? fmt::format("systemctl exited with status {}", ran->status()) : said,
                      core::ErrorKind::kInternal);
  }
  return std::move(ran->out);
}

core::Result<void> SystemdServiceManager::connect(ManagerAccess access) {
  const bool ok = access == ManagerAccess::kCreate ? ::access(unit_dir_.c_str(), W_OK) == 0
                                                   : ::access(systemctl_.c_str(), X_OK) == 0;
  if (!ok) return core::fail(core::Error::from_errno(errno));
  return {};
}

core::Result<void> SystemdServiceManager::open(const std::string& name) {
  if (!valid_unit_name(name)) return core::fail(core::Error::from_errno(EINVAL));
  std::error_code ec;
  if (!fs::is_regular_file(unit_path(name), ec)) return core::fail(core::Error::from_errno(ENOENT));
  return {};
}

core::Result<void> SystemdServiceManager::reload_and_enable(const std::string& name) const {
  if (auto r = systemctl({"daemon-reload"}); !r) return core::fail(r.error());
  if (auto e = systemctl({"enable", name + ".service"}); !e) return core::fail(e.error());
  return {};
}

core::Result<void> SystemdServiceManager::create(const ServiceSpec& spec) {
  if (auto c = check_spec(spec); !c) return c;
  UnitFile unit{spec.display_name, "", exec_start(spec)};
  auto written = core::write_atomic(unit_path(spec.name), render_unit(unit), false);
  if (!written) return core::fail(written.error());
  if (!*written) return core::fail(core::Error::from_errno(EEXIST));
  return reload_and_enable(spec.name);
}

namespace {

core::Result<UnitFile> read_unit(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text) return core::fail(core::Error::from_system(text.error()));
  return parse_unit(*text);
}

core::Result<void> write_unit(const fs::path& path, const UnitFile& unit) {
  auto written = core::write_atomic(path, render_unit(unit), true);
  if (!written) return core::fail(written.error());
  return {};
}

}  // namespace

core::Result<void> SystemdServiceManager::change_config(const ServiceSpec& spec) {
  if (auto c = check_spec(spec); !c) return c;
  auto unit = read_unit(unit_path(spec.name));
  if (!unit) return core::fail(unit.error());
  unit->display_name = spec.display_name;
  unit->exec_start = exec_start(spec);
  if (auto w = write_unit(unit_path(spec.name), *unit); !w) return w;
  return reload_and_enable(spec.name);
}

core::Result<void> SystemdServiceManager::describe(const std::string& name, const std::string& description) {
  if (has_control(description)) return core::fail(invalid("the description holds a control character"));
  auto unit = read_unit(unit_path(name));
  if (!unit) return core::fail(unit.error());
  unit->description = description;
  if (auto w = write_unit(unit_path(name), *unit); !w) return w;
  return discard(systemctl({"daemon-reload"}));
}

core::Result<void> SystemdServiceManager::set_failure_actions(const std::string& name, const FailureActions& actions) {
  auto unit = read_unit(unit_path(name));
  if (!unit) return core::fail(unit.error());
  // systemd restarts after one fixed delay: the first one given.
  unit->restart = actions.non_crash_failures ? "on-failure" : "on-abnormal";
  if (actions.restart_delays.empty()) unit->restart = "no";
  else unit->restart_sec = static_cast<long>((actions.restart_delays.front().count() + 999) / 1000);
  if (auto w = write_unit(unit_path(name), *unit); !w) return w;
  return discard(systemctl({"daemon-reload"}));
}

core::Result<ServiceStatus> SystemdServiceManager::query_status(const std::string& name) {
  auto shown = systemctl({"show", "--property=ActiveState,SubState,MainPID", name + ".service"});
  if (!shown) return core::fail(shown.error());
  std::map<std::string, std::string, std::less<>> values;
  std::string_view text = *shown;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
  }
  ServiceStatus status;
  status.state = state_from_systemd(values["ActiveState"], values["SubState"]);
  status.pid = static_cast<std::uint32_t>(std::strtoul(values["MainPID"].c_str(), nullptr, 10));
  return status;
}

core::Result<ServiceConfigInfo> SystemdServiceManager::query_config(const std::string& name) {
  auto unit = read_unit(unit_path(name));
  if (!unit) return core::fail(unit.error());
  auto enabled = systemctl({"is-enabled", name + ".service"}, true);
  if (!enabled) return core::fail(enabled.error());
  const std::string answer = first_line(*enabled);
  if (answer.empty()) return core::fail("systemctl is-enabled gave no answer", core::ErrorKind::kInternal);
  return ServiceConfigInfo{unit->display_name, static_cast<std::uint32_t>(start_type_from_systemd(answer)),
                           unit->exec_start};
}

core::Result<void> SystemdServiceManager::stop(const std::string& name) {
  return discard(systemctl({"--no-block", "stop", name + ".service"}));
}

core::Result<void> SystemdServiceManager::start(const std::string& name) {
  return discard(systemctl({"--no-block", "start", name + ".service"}));
}

core::Result<void> SystemdServiceManager::restart(const std::string& name) {
  return discard(systemctl({"--no-block", "restart", name + ".service"}));
}

core::Result<void> SystemdServiceManager::remove(const std::string& name) {
  if (auto d = systemctl({"disable", name + ".service"}); !d) return core::fail(d.error());
  std::error_code ec;
  fs::remove(unit_path(name), ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  return discard(systemctl({"daemon-reload"}));
}

}  // namespace vexa::server::service
