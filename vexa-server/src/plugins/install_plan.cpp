#include "vexa-server/src/plugins/install_plan.hpp"

#include <compare>
#include <filesystem>
#include <system_error>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/downloads.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/report_writers.hpp"
#include "vexa-plugins/src/staging.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/src/trial.hpp"
#include "vexa-plugins/src/validation.hpp"
#include "vexa-plugins/src/versions.hpp"
#include "vexa-server/src/plans/kinds.hpp"
#include "vexa-server/src/plugins/plan_action.hpp"
#include "vexa-server/src/plugins/plan_parts.hpp"
#include "vexa-server/src/plugins/staged_package.hpp"

namespace vexa::server::plugins {
namespace {

namespace j = core::json;
namespace store = vexa::plugins::store;
namespace host = vexa::plugins::host;
namespace registry = vexa::plugins::registry;
namespace manifest = vexa::plugins::manifest;
using plans::PluginPlan;

constexpr std::string_view kActionLabel = plans::info_of(plans::PlanKind::kInstallPlugin).word;

// What the checks found, before the plan describes it.
struct Findings {
  std::string path;  // trimmed
  store::ValidationReport report;
  std::optional<host::TryReport> trial;
  std::optional<registry::DownloadMeta> download;
  std::optional<std::string> installed_version;
  std::string fingerprint;
  std::string install_dir;
};

std::string_view area_label(std::string_view area) {
  if (area == "history") return "历史数据";
  if (area == "alarms") return "报警";
  if (area == "tags") return "点表";
  if (area == "oee") return "OEE";
  return "未知";
}

std::string text_member(const j::Value& tool, std::string_view key) {
  const j::Value* v = tool.find(key);
  return v != nullptr && v->kind() == j::Kind::kString ? v->as_string() : std::string();
}

// Only the boolean true counts: a text "true" or a missing hint is not
// read-only, so such a tool is not lent to the AI by default.
bool read_only_hint(const j::Value& tool) {
  const j::Value* annotations = tool.find("annotations");
  const j::Value* hint = annotations != nullptr ? annotations->find("readOnlyHint") : nullptr;
  return hint != nullptr && hint->kind() == j::Kind::kBool && hint->as_bool();
}

j::Value tool_entry(std::string_view id, const j::Value& tool) {
  const std::string name = text_member(tool, "name");
  const bool read_only = read_only_hint(tool);
  j::Object entry;
  entry.insert_or_assign("name", name);
  entry.insert_or_assign("mcp_name", fmt::format("plugin__{}__{}", id, name));
  entry.insert_or_assign("read_only", read_only);
  entry.insert_or_assign("lent_by_default", read_only);
  entry.insert_or_assign("description", text_member(tool, "description"));
  return entry;
}

std::string trial_failure(const host::TryReport& trial) {
  std::vector<std::string> failed;
  for (const host::TryStep& s : trial.steps) {
    if (!s.ok) failed.push_back(fmt::format("{}：{}", s.step, s.detail));
  }
  return fmt::format("试跑没通过（{}）；先用 vexa_plugin_try 排错", fmt::join(failed, "；"));
}

std::string service_command(const manifest::KvService& service) {
  std::vector<std::string> words{service.command};
  words.insert(words.end(), service.args.begin(), service.args.end());
  return fmt::format("{}", fmt::join(words, " "));
}

j::Value kelvane_value(const manifest::Manifest& m) {
  if (!m.kv_compat) return nullptr;
  const manifest::KvCompat& kv = *m.kv_compat;
  j::Object out;
  out.insert_or_assign("ui_tool", kv.ui_tool ? j::Value(*kv.ui_tool) : j::Value(nullptr));
  j::Value service = nullptr;
  if (kv.service) {
    j::Object s;
    s.insert_or_assign("command", service_command(*kv.service));
    s.insert_or_assign("label", kv.service->label);
    s.insert_or_assign("autostart", kv.service->autostart);
    service = std::move(s);
  }
  out.insert_or_assign("service", std::move(service));
  out.insert_or_assign("ignored", texts(kv.notes));
  return out;
}

std::string source_text(const Findings& f) {
  if (f.download) return registry_source_text(*f.download);
  return core::display_path(f.path);
}

j::Value impact_of(const Findings& f, const std::vector<j::Value>& tools) {
  const manifest::Manifest& m = *f.report.manifest;
  j::Object plugin;
  plugin.insert_or_assign("id", m.id);
  plugin.insert_or_assign("name", m.name);
  plugin.insert_or_assign("version", m.version);
  plugin.insert_or_assign("description", m.description);
  j::Array ask;
  for (const manifest::AskPreset& a : m.provides.ask) ask.emplace_back(a.title);
  j::Array areas;
  for (const std::string& area : m.data_access) {
    j::Object a;
    a.insert_or_assign("kind", area);
    a.insert_or_assign("label", area_label(area));
    areas.emplace_back(std::move(a));
  }
  j::Object out;
  out.insert_or_assign("mode", f.installed_version ? "upgrade" : "install");
  out.insert_or_assign("plugin", std::move(plugin));
  out.insert_or_assign("from_version", f.installed_version ? j::Value(*f.installed_version) : j::Value(nullptr));
  out.insert_or_assign("install_dir", f.install_dir);
  out.insert_or_assign("run_command", f.report.run_command ? j::Value(*f.report.run_command) : j::Value(nullptr));
  out.insert_or_assign("requires", texts(m.required_commands));
  out.insert_or_assign("kelvane", kelvane_value(m));
  out.insert_or_assign("tools", j::Array(tools.begin(), tools.end()));
  out.insert_or_assign("skills", texts(m.skills));
  out.insert_or_assign("ask", std::move(ask));
  out.insert_or_assign("data_access", std::move(areas));
  out.insert_or_assign("files", f.report.files);
  out.insert_or_assign("bytes", f.report.bytes);
  out.insert_or_assign("source", source_text(f));
  out.insert_or_assign("registry", f.download ? registry::download_meta_to_value(*f.download) : j::Value(nullptr));
  out.insert_or_assign("ui", m.ui ? j::Value(m.ui->entry) : j::Value(nullptr));
  out.insert_or_assign("keeps_state", true);
  out.insert_or_assign("rollback", "升级前的版本留在 .prev，可在插件页或 vexa_plugin_toggle(op=rollback) 回退");
  return out;
}

void add_version_warning(const Findings& f, std::vector<std::string>& warnings) {
  if (!f.installed_version) return;
  const std::string& version = f.report.manifest->version;
  const std::strong_ordering order = store::compare_versions(version, *f.installed_version);
  if (order == std::strong_ordering::equal) {
    warnings.push_back(fmt::format("版本号没变（{}），会覆盖重装；上一版仍会留一份可回退", version));
  } else if (order == std::strong_ordering::less) {
    warnings.push_back(fmt::format("这是降级：{} → {}", *f.installed_version, version));
  }
}

// The lines of a foreign manifest's own features, and its two warnings.
void describe_kelvane(const manifest::KvCompat& kv, std::vector<std::string>& lines,
                      std::vector<std::string>& warnings) {
  if (kv.ui_tool) lines.emplace_back("带界面（只能在服务所在电脑上打开）");
  if (kv.service) {
    const std::string command = service_command(*kv.service);
    lines.push_back(kv.service->autostart
                        ? fmt::format("带后台服务 `{}`，装好后随 VEXA 一起启停", command)
                        : fmt::format("带后台服务 `{}`（说明书写了不自动启动，VEXA 不会拉起它）", command));
  }
  if (!kv.notes.empty()) warnings.push_back(fmt::format("这些能力在 VEXA 里不生效：{}", fmt::join(kv.notes, "；")));
  if (!kv.tools.empty()) {
    warnings.push_back(fmt::format("说明书里默认借出的工具（{}）不照搬：默认只借只读的，其余要你在插件详情里勾",
                                   fmt::join(kv.tools, "、")));
  }
}

// The package is not the one its index entry names.
bool download_mismatch(const Findings& f) {
  const manifest::Manifest& m = *f.report.manifest;
  return f.download && (f.download->plugin_id != m.id || f.download->version != m.version);
}

PluginPlan describe(const Findings& f) {
  const manifest::Manifest& m = *f.report.manifest;
  PluginPlan plan;
  plan.action_label = std::string(kActionLabel);
  plan.errors = f.report.errors;
  std::vector<std::string>& warnings = plan.warnings;
  // An index source over plain http is the one warning about where the
  // package came from: it goes first, before the notes about its content.
  if (f.download && f.download->insecure) {
    warnings.push_back(
        fmt::format("订阅源「{}」用的是未加密的内网地址（http）：SHA-256 只能证明压缩包和清单一致，"
                    "清单本身可能在路上被换掉；只在信得过的内网用",
                    f.download->source_name));
  }
  warnings.insert(warnings.end(), f.report.warnings.begin(), f.report.warnings.end());
  std::vector<j::Value> tools;
  if (f.trial) {
    if (!f.trial->ok) plan.errors.push_back(trial_failure(*f.trial));
    warnings.insert(warnings.end(), f.trial->tool_warnings.begin(), f.trial->tool_warnings.end());
    for (const j::Value& t : f.trial->tools) {
      if (t.kind() == j::Kind::kObject) tools.push_back(tool_entry(m.id, t));
    }
  }
  if (download_mismatch(f)) {
    plan.errors.push_back(fmt::format("订阅源清单写的是 {} {}，压缩包里实际是 {} {}，对不上，不装",
                                      f.download->plugin_id, f.download->version, m.id, m.version));
  }
  add_version_warning(f, warnings);
  if (!m.data_access.empty()) {
    std::vector<std::string> labels;
    for (const std::string& area : m.data_access) labels.emplace_back(area_label(area));
    warnings.push_back(fmt::format(
        "插件申请只读读取：{}。运行时会拿到本机接口地址（第一批还没有令牌校验，靠说明书声明和这次确认把关）",
        fmt::join(labels, "、")));
  }
  std::size_t lent = 0;
  for (const j::Value& t : tools) lent += t.find("lent_by_default")->as_bool() ? 1 : 0;

  std::vector<std::string> lines;
  lines.push_back(f.installed_version ? fmt::format("升级插件「{}」{} → {}", m.name, *f.installed_version, m.version)
                                      : fmt::format("安装插件「{}」{}", m.name, m.version));
  if (!f.report.run_command) {
    lines.emplace_back("声明式插件，不跑程序");
  } else {
    lines.push_back(fmt::format("将在插件目录里运行 `{}`", *f.report.run_command));
    lines.push_back(fmt::format("{} 个工具，默认借给 AI {} 个（只读的）", tools.size(), lent));
  }
  if (!m.skills.empty()) lines.push_back(fmt::format("带 {} 项技能", m.skills.size()));
  if (!m.provides.ask.empty()) lines.push_back(fmt::format("{} 个快捷问场景", m.provides.ask.size()));
  if (m.ui) lines.emplace_back("带插件页面");
  if (m.kv_compat) describe_kelvane(*m.kv_compat, lines, warnings);
  if (f.download) lines.push_back(fmt::format("来自订阅源「{}」，SHA-256 已核对", f.download->source_name));

  plan.impact = impact_of(f, tools);
  if (plan.errors.empty()) {
    plan.summary = fmt::format("{}", fmt::join(lines, "；"));
    plan.action = std::make_shared<const PluginPlanAction>(InstallAction{f.path, m.id, f.fingerprint});
  } else {
    plan.summary = fmt::format("不能安装：{}", fmt::join(plan.errors, "；"));
  }
  return plan;
}

// The plan of a package whose plugin.json could not be read: the report
// alone.
PluginPlan unread(const store::ValidationReport& report) {
  PluginPlan plan;
  plan.action_label = std::string(kActionLabel);
  plan.summary = fmt::format("插件校验没过：{}", fmt::join(report.errors, "；"));
  plan.warnings = report.warnings;
  plan.errors = report.errors;
  j::Object impact;
  impact.insert_or_assign("validation", host::validation_report_to_value(report));
  plan.impact = std::move(impact);
  return plan;
}

// A folder (no link) without plugin.json anywhere the staging looks: it is
// checked as it lies, so that the plan says what is missing.
bool holds_no_manifest(const std::filesystem::path& source) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(source, ec))) return false;
  return !store::find_plugin_root(source);
}

struct Staged {
  store::StagedSource source;
  store::ValidationReport report;
};

}  // namespace

core::Result<std::string> require_abs_path(std::string_view path) {
  const std::string_view trimmed = core::trim_unicode(path);
  if (trimmed.empty()) {
    return core::fail(core::Error("缺少 path（插件开发目录或 .zip 的绝对路径）", core::ErrorKind::kInvalid));
  }
  if (!trimmed.starts_with('/')) {
    return core::fail(
        core::Error(fmt::format("path 要写绝对路径（服务所在电脑上的路径）：{}", path), core::ErrorKind::kInvalid));
  }
  return std::string(trimmed);
}

asio::awaitable<core::Result<PluginPlan>> build_install_plan(std::shared_ptr<host::PluginHost> h, std::string path) {
  core::Result<std::string> checked = require_abs_path(path);
  if (!checked) co_return core::fail(std::move(checked.error()));
  Findings f;
  f.path = std::move(*checked);
  const core::BlockingPool pool = h->blocking();
  auto stage = [&h, &f]() -> core::Result<Staged> {
    // A plan made from an upload keeps it from the sweep while the plan lives.
    store::note_upload_in_use(h->paths(), f.path, std::filesystem::file_time_type::clock::now());
    core::Result<store::StagedSource> staged = store::stage_source(h->paths(), f.path);
    if (!staged && !holds_no_manifest(f.path)) return core::fail(std::move(staged.error()));
    if (!staged) staged = store::StagedSource(f.path, std::nullopt);
    store::ValidationReport report = store::validate_staged(*staged, h->app_version());
    return Staged{std::move(*staged), std::move(report)};
  };
  core::Result<Staged> staged = co_await pool.run(stage);
  if (!staged) co_return core::fail(std::move(staged.error()));
  StagedPackage package(std::move(staged->source), pool);
  f.report = std::move(staged->report);
  if (!f.report.manifest) {
    co_await package.release();
    co_return unread(f.report);
  }
  const manifest::Manifest& m = *f.report.manifest;
  // The fingerprint is taken before the trial, which runs in the staged
  // folder and may leave files there.
  auto look = [&h, &f, &package]() -> core::Result<std::string> {
    f.download = registry::read_download_meta(h->paths().plugins, f.path);
    return store::fingerprint_folder(package.root());
  };
  core::Result<std::string> fingerprint = co_await pool.run(look);
  if (!fingerprint) {
    co_await package.release();
    co_return core::fail(std::move(fingerprint.error()));
  }
  f.fingerprint = std::move(*fingerprint);
  // The trial starts the package's program: only a package that passed
  // every check that needs no program gets that far.
  if (f.report.ok && !download_mismatch(f) && m.run) {
    f.trial = co_await host::try_run(host::trial_host_of(*h), package.root(), std::nullopt, j::Object());
  }
  co_await package.release();
  if (std::shared_ptr<host::PluginEntry> installed = h->find_plugin(m.id)) {
    f.installed_version = installed->manifest() ? installed->manifest()->version : std::string();
  }
  f.install_dir = core::display_path(store::plugin_dir(h->paths(), m.id));
  co_return describe(f);
}

}  // namespace vexa::server::plugins
