/*
 * Turns plug-in manifests and validation reports into JSON by pushing events into a sink. Small
 * helpers write a key together with its value, and the larger writers nest them, each closing the
 * object or array it opened. Whether an absent value becomes null or disappears is decided in two
 * places: the run and ui writers emit null, so write_manifest() tests for presence before calling
 * them. The report writer feeds the same functions into a value builder instead of a text stream.
 */
#include "vexa-plugins/src/report_writers.hpp"

#include <string>
#include <string_view>

#include "vexa-model/src/protocol_meta.hpp"

namespace vexa::plugins::host {

namespace {

void text_member(json::Sink& sink, std::string_view key, std::string_view value) {
  sink.key(key);
  sink.string(value);
}

void optional_text(json::Sink& sink, std::string_view key, const std::optional<std::string>& value) {
  if (value) text_member(sink, key, *value);
}

// Writes the array alone, so the caller must have written a key first. An empty list gives [].
void texts(json::Sink& sink, const std::vector<std::string>& values) {
  sink.begin_array();
  for (const std::string& v : values) sink.string(v);
  sink.end_array();
}

// Leaves out the key as well, since a key without a value would break the object.
void texts_unless_empty(json::Sink& sink, std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  sink.key(key);
  texts(sink, values);
}

void write_override(json::Sink& sink, std::string_view key, const std::optional<manifest::RunOverride>& o) {
  if (!o) return;
  sink.key(key);
  sink.begin_object();
  text_member(sink, "command", o->command);
  // Tests for presence, not emptiness: an override with its own empty list writes "args": [],
  // which stays distinct from an override that has none.
  if (o->args) {
    sink.key("args");
    texts(sink, *o->args);
  }
  sink.end_object();
}

void write_driver(json::Sink& sink, const model::DriverSpec& d) {
  sink.key("driver");
  sink.begin_object();
  text_member(sink, "protocol", d.protocol);
  text_member(sink, "probe", d.probe);
  text_member(sink, "read", d.read);
  optional_text(sink, "browse", d.browse);
  sink.key("protocol_meta");
  sink.begin_object();
  // This call writes members without braces, hence the object opened and closed around it.
  model::write_protocol_meta_members(sink, d.protocol_meta, model::AbsentRule::kLeftOut);
  sink.end_object();
  sink.end_object();
}

void write_manifest(json::Sink& sink, const manifest::Manifest& m) {
  sink.key("manifest");
  sink.begin_object();
  text_member(sink, "id", m.id);
  text_member(sink, "name", m.name);
  text_member(sink, "description", m.description);
  text_member(sink, "version", m.version);
  optional_text(sink, "icon", m.icon);
  // Without this test an absent `run` would appear as null instead of being left out.
  if (m.run) serialize_run_field(sink, m.run);
  texts_unless_empty(sink, "tools", m.tools);
  texts_unless_empty(sink, "skills", m.skills);
  texts_unless_empty(sink, "requires", m.required_commands);
  optional_text(sink, "min_app_version", m.min_app_version);
  texts_unless_empty(sink, "tags", m.tags);
  optional_text(sink, "author", m.author);
  optional_text(sink, "homepage", m.homepage);
  texts_unless_empty(sink, "data_access", m.data_access);
  serialize_provides_field(sink, m.provides);
  if (m.ui) serialize_ui_field(sink, m.ui);
  sink.end_object();
}

}  // namespace

void serialize_run_field(json::Sink& sink, const std::optional<manifest::RunSpec>& run) {
  sink.key("run");
  // The key is already written, so null has to follow to complete the member.
  if (!run) return sink.null();
  sink.begin_object();
  text_member(sink, "command", run->command);
  texts_unless_empty(sink, "args", run->args);
  if (!run->env.empty()) {
    sink.key("env");
    sink.begin_object();
    // Variable names become the keys, in the container's own order.
    for (const auto& [name, value] : run->env) text_member(sink, name, value);
    sink.end_object();
  }
  write_override(sink, "windows", run->windows);
  write_override(sink, "macos", run->macos);
  write_override(sink, "linux", run->linux);
  sink.end_object();
}

void serialize_provides_field(json::Sink& sink, const manifest::Provides& provides) {
  sink.key("provides");
  sink.begin_object();
  // serialize_ask_field() would write [] for an empty list; the test here keeps the member out of
  // `provides`.
  if (!provides.ask.empty()) serialize_ask_field(sink, provides.ask);
  if (provides.driver) write_driver(sink, *provides.driver);
  if (provides.symbols) {
    sink.key("symbols");
    sink.value(*provides.symbols);
  }
  if (provides.templates) {
    sink.key("templates");
    sink.value(*provides.templates);
  }
  sink.end_object();
}

void serialize_ui_field(json::Sink& sink, const std::optional<manifest::UiSpec>& ui) {
  sink.key("ui");
  if (!ui) return sink.null();
  sink.begin_object();
  text_member(sink, "entry", ui->entry);
  sink.end_object();
}

void serialize_ask_field(json::Sink& sink, const std::vector<manifest::AskPreset>& ask) {
  sink.key("ask");
  sink.begin_array();
  for (const manifest::AskPreset& a : ask) {
    sink.begin_object();
    text_member(sink, "title", a.title);
    text_member(sink, "sub", a.sub);
    text_member(sink, "prompt", a.prompt);
    sink.end_object();
  }
  sink.end_array();
}

json::Value validation_report_to_value(const store::ValidationReport& report) {
  json::ValueBuilder b;
  // The builder is passed as the sink, so the report and its nested manifest come from the same
  // writers as streamed JSON.
  b.begin_object();
  b.key("ok");
  b.boolean(report.ok);
  text_member(b, "path", report.path);
  if (report.manifest) write_manifest(b, *report.manifest);
  b.key("errors");
  // Uses texts() directly, so `errors` and `warnings` are present as [] even when there is nothing
  // to report.
  texts(b, report.errors);
  b.key("warnings");
  texts(b, report.warnings);
  b.key("files");
  b.unsigned_integer(report.files);
  b.key("bytes");
  b.unsigned_integer(report.bytes);
  optional_text(b, "run_command", report.run_command);
  b.end_object();
  return b.take();
}

}  // namespace vexa::plugins::host
