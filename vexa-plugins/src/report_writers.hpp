#pragma once

#include <optional>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/validation.hpp"

// The JSON forms of the plug-in records that travel to the browser, to AI
// clients through the plug-in tools and to the trial run. Each serialize_
// writer adds one member, under its name, to the object `sink` is writing;
// members are left out by the rules of the validation report: empty lists
// and absent optional members are not written. Pure; any thread.
namespace vexa::plugins::host {

namespace json = core::json;

// "run": `command`, then `args` and `env` (names in ascending order) unless
// empty, then `windows`, `macos`, `linux` when set, each with `command` and,
// when the override has its own, `args`. Null when `run` is absent.
void serialize_run_field(json::Sink& sink, const std::optional<manifest::RunSpec>& run);

// "provides": `ask`, `driver` (`protocol`, `probe`, `read`, `browse` when
// set, `protocol_meta` in the protocol catalogue's form but without an
// absent `address_rule`), `symbols`, `templates`, each only when set; an
// empty Provides is {}.
void serialize_provides_field(json::Sink& sink, const manifest::Provides& provides);

// "ui": {`entry`}, or null when absent.
void serialize_ui_field(json::Sink& sink, const std::optional<manifest::UiSpec>& ui);

// "ask": the presets, each with `title`, `sub` and `prompt`.
void serialize_ask_field(json::Sink& sink, const std::vector<manifest::AskPreset>& ask);

// The report as a JSON value (objects sorted by key): `ok`, `path`,
// `manifest` (when read: `id`, `name`, `description`, `version`, `provides`
// always, every other member only when set or not empty), `errors`,
// `warnings`, `files`, `bytes`, and `run_command` when set.
json::Value validation_report_to_value(const store::ValidationReport& report);

}  // namespace vexa::plugins::host
