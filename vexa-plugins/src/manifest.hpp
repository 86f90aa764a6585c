#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/protocol_meta.hpp"

// The plug-in manifest `plugin.json` and what is read from it: the records,
// their reading, and the views of a parsed manifest that the plug-in host
// and the plug-in pages share. Reading judges JSON types, required members
// and undeclared keys only; the values are judged afterwards by the manifest
// rules. Plain values and pure functions; any thread.
namespace vexa::plugins::manifest {

namespace json = core::json;

// The program of one operating system in place of the base one.
struct RunOverride {
  std::string command;
  // None keeps the base `args`; an empty list starts without arguments.
  std::optional<std::vector<std::string>> args;

  friend bool operator==(const RunOverride&, const RunOverride&) = default;
};

// `run`: the plug-in program, started in the plug-in folder.
struct RunSpec {
  std::string command;  // a relative path inside the plug-in or a bare command name
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // a name given twice keeps the later value
  std::optional<RunOverride> windows;
  std::optional<RunOverride> macos;
  std::optional<RunOverride> linux;

  friend bool operator==(const RunSpec&, const RunSpec&) = default;
};

// One quick-ask preset.
struct AskPreset {
  std::string title;
  std::string sub;
  std::string prompt;

  friend bool operator==(const AskPreset&, const AskPreset&) = default;
};

// `provides`: the further extension points.
struct Provides {
  std::vector<AskPreset> ask;
  std::optional<model::DriverSpec> driver;  // null or absent: no driver
  // Read as any JSON value (objects sorted) only so that the rules can
  // refuse them: these points are not offered.
  std::optional<json::Value> symbols;
  std::optional<json::Value> templates;

  friend bool operator==(const Provides&, const Provides&) = default;
};

// `ui`: the plug-in's page.
struct UiSpec {
  std::string entry;  // the page's HTML file, relative to the plug-in folder

  friend bool operator==(const UiSpec&, const UiSpec&) = default;
};

// The records of the foreign flavour of `plugin.json`, written for another
// host application of plug-ins. They are read only to be converted into a
// Manifest (parse()); nothing else keeps them, except KvService, which the
// conversion carries whole.

// `run` of a foreign manifest.
struct KvRun {
  std::string command;
  std::vector<std::string> args;

  friend bool operator==(const KvRun&, const KvRun&) = default;
};

// `ui` of a foreign manifest: a tool whose result gives the page's address.
struct KvUi {
  std::string tool;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  friend bool operator==(const KvUi&, const KvUi&) = default;
};

// `service`: a background program kept running beside the plug-in program.
struct KvService {
  std::string command;
  std::vector<std::string> args;
  std::string label;
  bool autostart = true;

  friend bool operator==(const KvService&, const KvService&) = default;
};

// One element of a foreign `requires`: an outside program the plug-in expects.
struct KvRequire {
  std::string command;
  std::string label;
  std::string hint;

  friend bool operator==(const KvRequire&, const KvRequire&) = default;
};

// One foreign manifest: its seventeen members in declared order.
struct KvManifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  KvRun run;
  std::optional<std::vector<std::string>> tools;
  std::optional<json::Value> watch;  // timed calls of the other host
  std::optional<KvUi> ui;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> skills;
  std::optional<std::vector<json::Value>> agents;
  std::optional<KvService> service;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::optional<std::string> min_app_version;
  std::vector<KvRequire> required_commands;  // `requires`

  friend bool operator==(const KvManifest&, const KvManifest&) = default;
};

// What a manifest converted from the foreign flavour carries besides the
// members of the own flavour.
struct KvCompat {
  std::vector<std::string> tools;  // the foreign tool names; not a filter of the tools served
  std::vector<std::string> notes;  // what the conversion dropped, for people
  std::optional<std::string> ui_tool;
  std::optional<KvService> service;

  friend bool operator==(const KvCompat&, const KvCompat&) = default;
};

// One manifest of the system's own flavour: the sixteen members of
// `plugin.json` in declared order, and the block that only the conversion
// of a foreign manifest fills.
struct Manifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::optional<std::string> icon;
  std::optional<RunSpec> run;  // none: a declarative plug-in
  std::vector<std::string> tools;
  std::vector<std::string> skills;
  std::vector<std::string> required_commands;  // `requires`: outside commands the program needs
  std::optional<std::string> min_app_version;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::vector<std::string> data_access;
  Provides provides;
  std::optional<UiSpec> ui;
  // Present exactly on a converted manifest ("the manifest is converted");
  // never read from JSON. Such a manifest has `run`, and its `tools`,
  // `data_access`, `provides`, `ui` and `min_app_version` are empty.
  std::optional<KvCompat> kv_compat;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Every record above refuses undeclared keys and is also read from an array
// of its members in declared order ("invalid length N, expected struct
// Manifest with 16 elements" when a required one is missing). The driver
// records inside `provides.driver` are vexa-model's (protocol_meta.hpp).
const json::RecordOf<RunOverride>& json_record(std::type_identity<RunOverride>);
const json::RecordOf<RunSpec>& json_record(std::type_identity<RunSpec>);
const json::RecordOf<AskPreset>& json_record(std::type_identity<AskPreset>);
const json::RecordOf<Provides>& json_record(std::type_identity<Provides>);
const json::RecordOf<UiSpec>& json_record(std::type_identity<UiSpec>);
const json::RecordOf<Manifest>& json_record(std::type_identity<Manifest>);
const json::RecordOf<KvRun>& json_record(std::type_identity<KvRun>);
const json::RecordOf<KvUi>& json_record(std::type_identity<KvUi>);
const json::RecordOf<KvService>& json_record(std::type_identity<KvService>);
const json::RecordOf<KvRequire>& json_record(std::type_identity<KvRequire>);
const json::RecordOf<KvManifest>& json_record(std::type_identity<KvManifest>);

// The rules of the reader's messages that the manifest texts follow.
inline constexpr json::ReadOptions kReadOptions{core::NumberForm::kPlainPoint,
                                                json::DetachedPosition::kAfterContainerEnd};

// The whole text of a `plugin.json` (UTF-8) as a manifest of the own flavour:
// one JSON value with nothing but blanks around it, at most 127 levels deep.
// The error is the reader's English message with its line and column.
json::ReadResult<Manifest> read_manifest(std::string_view text);

// The same text as a manifest of the foreign flavour, by the same rules.
json::ReadResult<KvManifest> read_kv_manifest(std::string_view text);

// The lead-ins of parse()'s two messages.
inline constexpr std::string_view kUnknownFieldLead = "说明书有不认识的字段（多写或写错都不装，免得以为生效了）：";
inline constexpr std::string_view kFormatLead = "说明书格式不对：";

// The manifest in `text`, of either flavour. The own reading comes first,
// so a text that both flavours accept is of the own flavour; only when it
// fails is the text read as a foreign manifest and converted (kv_compat
// filled, the dropped members named in its notes). When both fail: an
// invalid-input error whose message is the own reading's error behind
// kUnknownFieldLead (an undeclared key) or kFormatLead (every other fault);
// the foreign reading's error is never shown. Nothing is repaired: one wrong
// member refuses the whole manifest. Reads no file, judges no value.
core::Result<Manifest> parse(std::string_view text);

// The operating systems that `run` has an override for.
enum class Os : std::uint8_t { kWindows, kMacos, kLinux };
#if defined(_WIN32)
inline constexpr Os kBuildOs = Os::kWindows;
#elif defined(__APPLE__)
inline constexpr Os kBuildOs = Os::kMacos;
#else
inline constexpr Os kBuildOs = Os::kLinux;
#endif

// A program to start: the command and its arguments.
struct RunEntry {
  std::string command;
  std::vector<std::string> args;

  friend bool operator==(const RunEntry&, const RunEntry&) = default;
};

// The entry in effect on `os`: the override named after it, with the base
// `args` when the override has none; without that override the base entry.
// The other overrides are ignored; `env` applies in every case.
RunEntry run_for_current_os(const RunSpec& run, Os os = kBuildOs);

// The extension points `manifest` uses, in this order and each at most once:
// "tools" (declared tools, or a converted manifest's `run`), "skills", "ask",
// "driver", "ui" (`ui`, or a converted manifest's ui_tool), "service" (a
// converted manifest's service). The views are of constants.
std::vector<std::string_view> extension_points(const Manifest& manifest);

// The folder that a plug-in page is served from, and its file in it.
struct UiEntryDir {
  std::string folder;  // without leading and trailing "/"
  std::string file;

  friend bool operator==(const UiEntryDir&, const UiEntryDir&) = default;
};

// `ui.entry` trimmed, with "\" read as "/", split at its last "/"; none when
// there is no "/" or the folder or the file is empty. The folder is not
// judged here (the manifest rules refuse unsafe entries).
std::optional<UiEntryDir> ui_entry_dir(const UiSpec& ui);

// The word lists of the driver records, by exact name; another text fails
// with "unknown variant `w`, expected one of ..." in declared order.
core::Result<model::TagDataType> visit_data_type(std::string_view text);
core::Result<model::ParamType> visit_param_type(std::string_view text);

}  // namespace vexa::plugins::manifest
