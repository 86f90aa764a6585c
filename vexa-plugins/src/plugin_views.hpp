#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"

// The card of one installed plug-in: what its manifest says, what the person
// chose, how its program and service are doing, and per tool whether it is
// lent. A view is a snapshot that owns copies of everything.
namespace vexa::plugins::host {

// One tool row (fields in this order).
struct ToolView {
  std::string name;
  std::string mcp_name;  // "plugin__<id>__<tool>"
  std::string title;     // the reported "title", else the name
  std::string description;
  bool read_only = false;  // the reported readOnlyHint is the boolean true
  bool lent = false;
  bool lent_overridden = false;
  bool available = false;  // the program reported the tool
};

// The background service of a converted manifest (fields in this order).
struct ServiceView {
  std::string command;  // command and arguments joined with single spaces
  std::string label;
  bool autostart = true;
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::uint32_t restarts = 0;
  std::optional<std::string> last_error;
};

// The view of one plug-in (fields in this order; its JSON form has one
// member per field).
struct PluginView {
  std::string id;
  std::string name;  // the id when the manifest did not load
  std::string description;
  std::string version;
  std::optional<std::string> icon;
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::vector<std::string> tags;
  std::string kind;  // "process", or "declarative" without a manifest or `run`
  std::vector<std::string> extension_points;
  bool enabled = true;
  PluginState state = PluginState::kStopped;  // "disabled" for a switched-off plug-in that loaded
  std::string state_label;
  std::optional<std::string> last_error;  // the load error, else the program's
  std::vector<std::string> warnings;
  std::uint32_t restarts = 0;
  std::optional<std::uint64_t> retry_in_sec;  // only while restarting or faulted
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> uptime_sec;
  std::vector<ToolView> tools;
  std::vector<std::string> skills;
  std::vector<manifest::AskPreset> ask;
  std::vector<std::string> data_access;  // the scopes granted
  std::optional<std::string> run_command;
  std::optional<std::string> ui_entry;
  std::optional<std::string> ui_tool;
  std::optional<std::string> compat;  // "kelvane" for a converted manifest
  std::vector<std::string> compat_notes;
  std::optional<ServiceView> service;
  std::optional<std::string> prev_version;  // of the copy kept for a rollback
  std::string installed_at;
  std::string source;
  std::string dir;  // display text: ill-formed bytes of the folder name as U+FFFD
  // Data an interrupted upgrade or rollback left aside, offered for restore;
  // written only when there is some.
  std::optional<store::KeptState> kept_state;
};

// "已启用（声明式）", "已停用", "待启动", "运行中", "重启中", "故障", "说明书损坏".
std::string_view state_label(PluginState state);

// The view of `entry` under `settings` (the plug-in's entry, or the default
// when it has none), with the times measured on the host's clock. Reads
// the kept previous manifest; blocks on the file system. Never fails.
PluginView build_view(const PluginHost& host, const PluginEntry& entry, const store::Settings& settings);

// The view of `id`, none when it is not installed; every view of the
// table, in id order. Each loads `.settings.json` once (unreadable: the
// defaults). Block on the file system.
std::optional<PluginView> plugin_view(const PluginHost& host, std::string_view id);
std::vector<PluginView> plugin_views(const PluginHost& host);
// The id and version of every view of the table, in id order (the version
// "" when the manifest did not load), without building the views. Never
// blocks.
std::vector<std::pair<std::string, std::string>> installed_versions(const PluginHost& host);

// The member writers of a view's parts: "tools" (the eight ToolView members
// in order), "extension_points" (the words), "service" (null, or the seven
// ServiceView members in order), "pid" (an integer or null).
void serialize_tools_field(core::json::Sink& sink, const std::vector<ToolView>& tools);
void serialize_extension_points_field(core::json::Sink& sink, const std::vector<std::string>& points);
void serialize_service_field(core::json::Sink& sink, const std::optional<ServiceView>& service);
void serialize_pid_field(core::json::Sink& sink, std::optional<std::uint32_t> pid);

// The JSON form: all 33 members (objects sorted by key), null for an
// absent optional; an array of those.
core::json::Value plugin_view_to_value(const PluginView& view);
core::json::Value plugin_views_to_value(const std::vector<PluginView>& views);

}  // namespace vexa::plugins::host
