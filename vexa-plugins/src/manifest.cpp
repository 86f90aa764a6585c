#include "vexa-plugins/src/manifest.hpp"

#include <algorithm>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::plugins::manifest {
namespace {

using json::field;
using json::Record;
using json::required;

const std::optional<RunOverride>& override_for(const RunSpec& run, Os os) {
  switch (os) {
    case Os::kWindows: return run.windows;
    case Os::kMacos: return run.macos;
    case Os::kLinux: break;
  }
  return run.linux;
}

}  // namespace

const json::RecordOf<RunOverride>& json_record(std::type_identity<RunOverride>) {
  static const auto r = Record::of<RunOverride>("RunOverride",
                                                {
                                                    required<&RunOverride::command>("command"),
                                                    field<&RunOverride::args>("args"),
                                                })
                            .positional()
                            .refuse_unknown();
  return r;
}

const json::RecordOf<RunSpec>& json_record(std::type_identity<RunSpec>) {
  static const auto r = Record::of<RunSpec>("RunSpec",
                                            {
                                                required<&RunSpec::command>("command"),
                                                field<&RunSpec::args>("args"),
                                                field<&RunSpec::env>("env"),
                                                field<&RunSpec::windows>("windows"),
                                                field<&RunSpec::macos>("macos"),
                                                field<&RunSpec::linux>("linux"),
                                            })
                            .positional()
                            .refuse_unknown();
  return r;
}

const json::RecordOf<AskPreset>& json_record(std::type_identity<AskPreset>) {
  static const auto r = Record::of<AskPreset>("AskPreset",
                                              {
                                                  required<&AskPreset::title>("title"),
                                                  field<&AskPreset::sub>("sub"),
                                                  required<&AskPreset::prompt>("prompt"),
                                              })
                            .positional()
                            .refuse_unknown();
  return r;
}

const json::RecordOf<Provides>& json_record(std::type_identity<Provides>) {
  static const auto r = Record::of<Provides>("Provides",
                                             {
                                                 field<&Provides::ask>("ask"),
                                                 field<&Provides::driver>("driver"),
                                                 field<&Provides::symbols>("symbols"),
                                                 field<&Provides::templates>("templates"),
                                             })
                            .positional()
                            .refuse_unknown();
  return r;
}

const json::RecordOf<UiSpec>& json_record(std::type_identity<UiSpec>) {
  static const auto r = Record::of<UiSpec>("UiSpec",
                                           {
                                               required<&UiSpec::entry>("entry"),
                                           })
                            .positional()
                            .refuse_unknown();
  return r;
}

const json::RecordOf<Manifest>& json_record(std::type_identity<Manifest>) {
  static const auto r = Record::of<Manifest>("Manifest",
                                             {
                                                 required<&Manifest::id>("id"),
                                                 required<&Manifest::name>("name"),
                                                 required<&Manifest::description>("description"),
                                                 required<&Manifest::version>("version"),
                                                 field<&Manifest::icon>("icon"),
                                                 field<&Manifest::run>("run"),
                                                 field<&Manifest::tools>("tools"),
                                                 field<&Manifest::skills>("skills"),
                                                 field<&Manifest::required_commands>("requires"),
                                                 field<&Manifest::min_app_version>("min_app_version"),
                                                 field<&Manifest::tags>("tags"),
                                                 field<&Manifest::author>("author"),
                                                 field<&Manifest::homepage>("homepage"),
                                                 field<&Manifest::data_access>("data_access"),
                                                 field<&Manifest::provides>("provides"),
                                                 field<&Manifest::ui>("ui"),
                                             })
                            .positional()
                            .refuse_unknown();
  return r;
}

json::ReadResult<Manifest> read_manifest(std::string_view text) {
  return json::read_text<Manifest>(text, kReadOptions);
}

core::Result<Manifest> parse(std::string_view text) {
  auto own = read_manifest(text);
  if (own) return std::move(*own);
  const json::ReadError& e = own.error();
  return core::fail(e.to_error(e.reason == json::ReadReason::kUnknownField ? kUnknownFieldLead : kFormatLead));
}

RunEntry run_for_current_os(const RunSpec& run, Os os) {
  const std::optional<RunOverride>& o = override_for(run, os);
  if (!o) return RunEntry{run.command, run.args};
  return RunEntry{o->command, o->args.value_or(run.args)};
}

std::vector<std::string_view> extension_points(const Manifest& m) {
  std::vector<std::string_view> out;
  if (!m.tools.empty()) out.push_back("tools");
  if (!m.skills.empty()) out.push_back("skills");
  if (!m.provides.ask.empty()) out.push_back("ask");
  if (m.provides.driver) out.push_back("driver");
  if (m.ui) out.push_back("ui");
  return out;
}

std::optional<UiEntryDir> ui_entry_dir(const UiSpec& ui) {
  std::string entry(core::trim_unicode(ui.entry));
  std::replace(entry.begin(), entry.end(), '\\', '/');
  const std::size_t slash = entry.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view folder = std::string_view(entry).substr(0, slash);
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string file = entry.substr(slash + 1);
  if (folder.empty() || file.empty()) return std::nullopt;
  return UiEntryDir{std::string(folder), std::move(file)};
}

core::Result<model::TagDataType> visit_data_type(std::string_view text) { return model::data_type_from_str(text); }
core::Result<model::ParamType> visit_param_type(std::string_view text) { return model::param_type_from_str(text); }

}  // namespace vexa::plugins::manifest
