#include "vexa-plugins/src/plugin_views.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/lending.hpp"
#include "vexa-plugins/src/report_writers.hpp"

namespace vexa::plugins::host {

namespace j = core::json;

namespace {

// The first reported tool of each text name, so that a view looks each of
// its rows up once instead of searching the whole list per row.
using ReportedTools = std::unordered_map<std::string_view, const j::Value*>;

ReportedTools index_reported(const std::vector<j::Value>& tools) {
  ReportedTools index;
  index.reserve(tools.size());
  for (const j::Value& t : tools) {
    const j::Value* n = t.find("name");
    if (n != nullptr && n->kind() == j::Kind::kString) index.try_emplace(n->as_string(), &t);
  }
  return index;
}

const j::Value* reported(const ReportedTools& index, std::string_view name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string text_or(const j::Value* tool, std::string_view key, std::string fallback) {
  const j::Value* v = tool == nullptr ? nullptr : tool->find(key);
  return v != nullptr && v->kind() == j::Kind::kString ? v->as_string() : fallback;
}

std::vector<std::string> tool_names(const PluginEntry& entry, const ProcessStatus& status) {
  if (!entry.manifest()) return {};
  if (!entry.manifest()->kv_compat) return entry.manifest()->tools;
  std::vector<std::string> names;
  for (const j::Value& t : status.tools) {
    const j::Value* n = t.find("name");
    if (n != nullptr && n->kind() == j::Kind::kString) names.push_back(n->as_string());
  }
  return names;
}

ToolView tool_view(const std::string& id, const std::string& name, const ReportedTools& index,
                   const store::PluginSetting& setting) {
  const j::Value* tool = reported(index, name);
  ToolView v;
  v.name = name;
  v.mcp_name = fmt::format("plugin__{}__{}", id, name);
  v.title = text_or(tool, "title", name);
  v.description = text_or(tool, "description", "");
  v.read_only = tool != nullptr && tool_lent({}, *tool);
  const auto override = setting.tools.find(name);
  v.lent_overridden = override != setting.tools.end();
  v.lent = v.lent_overridden ? override->second : v.read_only;
  v.available = tool != nullptr;
  return v;
}

std::string joined(const std::string& command, const std::vector<std::string>& args) {
  std::string out = command;
  for (const std::string& a : args) out += " " + a;
  return out;
}

std::uint64_t whole_seconds(SteadyTime::duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void copy_manifest(PluginView& v, const manifest::Manifest& m) {
  v.name = m.name;
  v.description = m.description;
  v.version = m.version;
  v.icon = m.icon;
  v.author = m.author;
  v.homepage = m.homepage;
  v.tags = m.tags;
  v.skills = m.skills;
  v.ask = m.provides.ask;
  if (m.ui) v.ui_entry = m.ui->entry;
  v.kind = m.run ? "process" : "declarative";
  for (std::string_view p : manifest::extension_points(m)) v.extension_points.emplace_back(p);
  if (m.run) {
    const manifest::RunEntry run = manifest::run_for_current_os(*m.run);
    v.run_command = joined(run.command, run.args);
  }
}

void copy_status(PluginView& v, const PluginEntry& entry, const ProcessStatus& s, SteadyTime now) {
  v.last_error = entry.load_error() ? entry.load_error() : s.last_error;
  v.warnings = s.warnings;
  v.restarts = s.restarts;
  v.pid = s.pid;
  const bool waiting = v.state == PluginState::kRestarting || v.state == PluginState::kFaulted;
  if (waiting && s.retry_at) v.retry_in_sec = whole_seconds(*s.retry_at - now);
  if (s.started_at) v.uptime_sec = whole_seconds(now - *s.started_at);
}

void copy_foreign(PluginView& v, const PluginEntry& entry, const manifest::KvCompat& kv) {
  v.compat = "kelvane";
  v.compat_notes = kv.notes;
  v.ui_tool = kv.ui_tool;
  if (!kv.service) return;
  ServiceView service;
  service.command = joined(kv.service->command, kv.service->args);
  service.label = kv.service->label;
  service.autostart = kv.service->autostart;
  entry.service_status().read([&service](const ServiceStatus& s) {
    service.running = s.pid.has_value();
    service.pid = s.pid;
    service.restarts = s.restarts;
    service.last_error = s.last_error;
  });
  v.service = std::move(service);
}

void optional_text(j::Sink& sink, std::string_view key, const std::optional<std::string>& value) {
  sink.key(key);
  if (value) sink.string(*value);
  else sink.null();
}

void optional_number(j::Sink& sink, std::string_view key, const std::optional<std::uint64_t>& value) {
  sink.key(key);
  if (value) sink.unsigned_integer(*value);
  else sink.null();
}

void texts(j::Sink& sink, std::string_view key, const std::vector<std::string>& values) {
  sink.key(key);
  sink.begin_array();
  for (const std::string& v : values) sink.string(v);
  sink.end_array();
}

void text(j::Sink& sink, std::string_view key, std::string_view value) {
  sink.key(key);
  sink.string(value);
}

void flag(j::Sink& sink, std::string_view key, bool value) {
  sink.key(key);
  sink.boolean(value);
}

}  // namespace

std::string_view state_label(PluginState state) {
  switch (state) {
    case PluginState::kDeclarative: return "已启用（声明式）";
    case PluginState::kDisabled: return "已停用";
    case PluginState::kStopped: return "待启动";
    case PluginState::kRunning: return "运行中";
    case PluginState::kRestarting: return "重启中";
    case PluginState::kFaulted: return "故障";
    case PluginState::kBroken: return "说明书损坏";
  }
  return "说明书损坏";
}

PluginView build_view(const PluginHost& host, const PluginEntry& entry, const store::Settings& settings) {
  const auto found = settings.plugins.find(entry.id());
  const store::PluginSetting setting = found == settings.plugins.end() ? store::PluginSetting{} : found->second;
  const SteadyTime now = host.now();
  PluginView v;
  v.id = entry.id();
  v.name = entry.id();
  v.kind = "declarative";
  v.enabled = setting.enabled;
  if (entry.manifest()) copy_manifest(v, *entry.manifest());
  entry.status().read([&](const ProcessStatus& s) {
    v.state = !entry.load_error() && !setting.enabled ? PluginState::kDisabled : s.state;
    copy_status(v, entry, s, now);
    const ReportedTools index = index_reported(s.tools);
    const std::vector<std::string> names = tool_names(entry, s);
    v.tools.reserve(names.size());
    for (const std::string& name : names) v.tools.push_back(tool_view(entry.id(), name, index, setting));
    if (entry.manifest() && entry.manifest()->kv_compat) copy_foreign(v, entry, *entry.manifest()->kv_compat);
  });
  v.state_label = std::string(state_label(v.state));
  v.prev_version = store::previous_manifest(host.paths(), entry.id());
  v.kept_state = store::find_kept_state(host.paths(), entry.id());
  v.data_access = setting.data_access;
  v.installed_at = setting.installed_at;
  v.source = setting.source;
  // The folder name may be any bytes the file system holds; the view is
  // JSON text, so it shows them as the id does.
  v.dir = core::display_path(entry.dir());
  return v;
}

std::optional<PluginView> plugin_view(const PluginHost& host, std::string_view id) {
  const store::Settings settings = store::load_settings(host.paths());
  const std::shared_ptr<PluginEntry> entry = host.find_plugin(id);
  if (!entry) return std::nullopt;
  return build_view(host, *entry, settings);
}

std::vector<PluginView> plugin_views(const PluginHost& host) {
  const store::Settings settings = store::load_settings(host.paths());
  std::vector<PluginView> out;
  for (const std::shared_ptr<PluginEntry>& entry : host.entries()) out.push_back(build_view(host, *entry, settings));
  return out;
}

std::vector<std::pair<std::string, std::string>> installed_versions(const PluginHost& host) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::shared_ptr<PluginEntry>& entry : host.entries()) {
    out.emplace_back(entry->id(), entry->manifest() ? entry->manifest()->version : std::string());
  }
  return out;
}

void serialize_tools_field(j::Sink& sink, const std::vector<ToolView>& tools) {
  sink.key("tools");
  sink.begin_array();
  for (const ToolView& t : tools) {
    sink.begin_object();
    text(sink, "name", t.name);
    text(sink, "mcp_name", t.mcp_name);
    text(sink, "title", t.title);
    text(sink, "description", t.description);
    flag(sink, "read_only", t.read_only);
    flag(sink, "lent", t.lent);
    flag(sink, "lent_overridden", t.lent_overridden);
    flag(sink, "available", t.available);
    sink.end_object();
  }
  sink.end_array();
}

void serialize_extension_points_field(j::Sink& sink, const std::vector<std::string>& points) {
  texts(sink, "extension_points", points);
}

void serialize_pid_field(j::Sink& sink, std::optional<std::uint32_t> pid) {
  sink.key("pid");
  if (pid) sink.unsigned_integer(*pid);
  else sink.null();
}

void serialize_service_field(j::Sink& sink, const std::optional<ServiceView>& service) {
  sink.key("service");
  if (!service) return sink.null();
  sink.begin_object();
  text(sink, "command", service->command);
  text(sink, "label", service->label);
  flag(sink, "autostart", service->autostart);
  flag(sink, "running", service->running);
  serialize_pid_field(sink, service->pid);
  sink.key("restarts");
  sink.unsigned_integer(service->restarts);
  optional_text(sink, "last_error", service->last_error);
  sink.end_object();
}

j::Value plugin_view_to_value(const PluginView& v) {
  j::ValueBuilder b;
  b.begin_object();
  text(b, "id", v.id);
  text(b, "name", v.name);
  text(b, "description", v.description);
  text(b, "version", v.version);
  optional_text(b, "icon", v.icon);
  optional_text(b, "author", v.author);
  optional_text(b, "homepage", v.homepage);
  texts(b, "tags", v.tags);
  text(b, "kind", v.kind);
  serialize_extension_points_field(b, v.extension_points);
  flag(b, "enabled", v.enabled);
  text(b, "state", state_word(v.state));
  text(b, "state_label", v.state_label);
  optional_text(b, "last_error", v.last_error);
  texts(b, "warnings", v.warnings);
  b.key("restarts");
  b.unsigned_integer(v.restarts);
  optional_number(b, "retry_in_sec", v.retry_in_sec);
  serialize_pid_field(b, v.pid);
  optional_number(b, "uptime_sec", v.uptime_sec);
  serialize_tools_field(b, v.tools);
  texts(b, "skills", v.skills);
  serialize_ask_field(b, v.ask);
  texts(b, "data_access", v.data_access);
  optional_text(b, "run_command", v.run_command);
  optional_text(b, "ui_entry", v.ui_entry);
  optional_text(b, "ui_tool", v.ui_tool);
  optional_text(b, "compat", v.compat);
  texts(b, "compat_notes", v.compat_notes);
  serialize_service_field(b, v.service);
  optional_text(b, "prev_version", v.prev_version);
  text(b, "installed_at", v.installed_at);
  text(b, "source", v.source);
  text(b, "dir", v.dir);
  if (v.kept_state) {
    b.key("kept_state");
    b.begin_object();
    text(b, "name", v.kept_state->name);
    text(b, "dir", v.kept_state->dir);
    b.key("files");
    b.unsigned_integer(v.kept_state->files);
    b.key("bytes");
    b.unsigned_integer(v.kept_state->bytes);
    b.key("current_files");
    b.unsigned_integer(v.kept_state->current_files);
    b.end_object();
  }
  b.end_object();
  return b.take();
}

j::Value plugin_views_to_value(const std::vector<PluginView>& views) {
  j::Array out;
  for (const PluginView& v : views) out.push_back(plugin_view_to_value(v));
  return j::Value(std::move(out));
}

}  // namespace vexa::plugins::host
