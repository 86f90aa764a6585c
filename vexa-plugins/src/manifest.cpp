/*
 * Turns the text of a `plugin.json` into one Manifest and derives the host's views from it.
 * parse() drives the reading: it tries the own records first and, when they refuse the text, the
 * foreign ones, whose result from_foreign() reshapes so that callers meet a single type. The
 * json_record() overloads are the schemas behind both readings, so a key added or removed there
 * changes which texts each flavour accepts. The functions after parse() work on a finished
 * Manifest or a part of it and recognise a converted one by its kv_compat block. Apart from the
 * constant records, nothing is kept between calls.
 */
#include "vexa-plugins/src/manifest.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::plugins::manifest {
namespace {

using json::field;
using json::Record;
using json::required;

// Returns a reference into `run`, so the result must not outlive that argument. Linux leaves the
// switch by `break` and shares the final return, which gives every path a value.
const std::optional<RunOverride>& override_for(const RunSpec& run, Os os) {
  switch (os) {
    case Os::kWindows: return run.windows;
    case Os::kMacos: return run.macos;
    case Os::kLinux: break;
  }
  return run.linux;
}

// The conversion of a foreign manifest: every member has its place in the
// own record or is dropped, the dropped members that a person would miss
// with a note. Cannot fail; judges nothing.
Manifest from_foreign(KvManifest kv) {
  // The notes are taken while `kv` is still whole; the moves further down empty its members one by
  // one.
  KvCompat compat;
  if (kv.watch) compat.notes.emplace_back("定时查看（watch）：VEXA 没有语音播报，不会定时调用");
  // An empty `agents` list loses nothing, so it leaves no note.
  if (kv.agents && !kv.agents->empty()) {
    compat.notes.push_back(fmt::format("自带的 {} 个智能体（agents）：VEXA 没有智能体，不注册", kv.agents->size()));
  }
  if (kv.min_app_version) {
    compat.notes.push_back(fmt::format("最低版本要求 {}（min_app_version）：VEXA 不检查", *kv.min_app_version));
  }
  // The names go to the compat block and not to `m.tools`, which stays empty. That is why
  // extension_points() looks at `run` to report "tools" for a converted manifest.
  compat.tools = std::move(kv.tools).value_or(std::vector<std::string>{});
  // Of the foreign `ui` just the tool name survives; width and height are dropped without a note,
  // and `m.ui` stays empty.
  if (kv.ui) compat.ui_tool = std::move(kv.ui->tool);
  compat.service = std::move(kv.service);

  Manifest m;
  // This has to precede the move of `kv.name` below, because the substitute text is built from the
  // name. Trimming decides whether the description counts as blank, but a description that is kept
  // keeps its own blanks. With a blank description and the name " Foo " the result is "插件「Foo」".
  m.description = core::trim_unicode(kv.description).empty() ? fmt::format("插件「{}」", core::trim_unicode(kv.name))
                                                             : std::move(kv.description);
  // The own flavour requires a version while the foreign one does not, so a blank one becomes
  // "0.0.0"; any other text is passed on unjudged.
  m.version = core::trim_unicode(kv.version).empty() ? std::string("0.0.0") : std::move(kv.version);
  m.id = std::move(kv.id);
  m.name = std::move(kv.name);
  m.icon = std::move(kv.icon);
  // Filled unconditionally, which upholds the rule that a converted manifest has `run`. KvRun has
  // neither `env` nor overrides, so those stay empty and run_for_current_os() yields this base
  // entry on each system.
  m.run.emplace();
  m.run->command = std::move(kv.run.command);
  m.run->args = std::move(kv.run.args);
  m.skills = std::move(kv.skills).value_or(std::vector<std::string>{});
  // Keeps order and duplicates; `label` and `hint` have no place in the own record and go without
  // a note.
  for (KvRequire& r : kv.required_commands) m.required_commands.push_back(std::move(r.command));
  m.tags = std::move(kv.tags);
  m.author = std::move(kv.author);
  m.homepage = std::move(kv.homepage);
  m.kv_compat = std::move(compat);
  return m;
}

}  // namespace

// The tag argument carries no data, it just selects the overload. The record is a local static: it
// is built on the first call, safely even when threads race for it, and the returned reference
// stays valid afterwards. The order of the list is also the order of the array form, so ["node",
// ["a.js"]] reads as command "node" with the argument "a.js". The records below follow the same
// pattern.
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

// The override members are read through the RunOverride record, so an override must name its own
// command even if it means to change the arguments alone. A new member belongs at the end:
// inserted earlier, it would shift the meaning of the array form.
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

// The optional `sub` stands between two required members, so the array form needs all three
// elements: in ["a", "b"] the "b" is taken as `sub` and `prompt` is missing.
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

// No member is required, so an empty object is accepted. Taking `symbols` or `templates` out of
// the list would make them undeclared keys, and parse() would then report them behind
// kUnknownFieldLead before the manifest rules saw them.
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

// A foreign `ui` object, which names a `tool`, cannot pass here; that helps to send such a text on
// to the foreign reading.
const json::RecordOf<UiSpec>& json_record(std::type_identity<UiSpec>) {
  static const auto r = Record::of<UiSpec>("UiSpec",
                                           {
                                               required<&UiSpec::entry>("entry"),
                                           })
                            .positional()
                            .refuse_unknown();
  return r;
}

// `kv_compat` is left out on purpose of the rule that it is never read: a text that contains this
// key is refused as having an undeclared one. The member for "requires" has another name because
// `requires` is a C++ keyword.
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

// A foreign `run` with `env` or a per-system override is refused here, not trimmed down.
const json::RecordOf<KvRun>& json_record(std::type_identity<KvRun>) {
  static const auto r = Record::of<KvRun>("KvRun",
                                          {
                                              required<&KvRun::command>("command"),
                                              field<&KvRun::args>("args"),
                                          })
                            .positional()
                            .refuse_unknown();
  return r;
}

// `width` and `height` are declared so that a text with them is accepted; from_foreign() does not
// use them.
const json::RecordOf<KvUi>& json_record(std::type_identity<KvUi>) {
  static const auto r = Record::of<KvUi>("KvUi",
                                         {
                                             required<&KvUi::tool>("tool"),
                                             field<&KvUi::width>("width"),
                                             field<&KvUi::height>("height"),
                                         })
                            .positional()
                            .refuse_unknown();
  return r;
}

// The conversion moves this record as a whole, so a member added here reaches `kv_compat->service`
// without a change in from_foreign().
const json::RecordOf<KvService>& json_record(std::type_identity<KvService>) {
  static const auto r = Record::of<KvService>("KvService",
                                              {
                                                  required<&KvService::command>("command"),
                                                  field<&KvService::args>("args"),
                                                  field<&KvService::label>("label"),
                                                  field<&KvService::autostart>("autostart"),
                                              })
                            .positional()
                            .refuse_unknown();
  return r;
}

// Elements are records here and plain strings in the own flavour, so a filled `requires` fits one
// flavour alone: ["git"] the own, [{"command": "git"}] the foreign.
const json::RecordOf<KvRequire>& json_record(std::type_identity<KvRequire>) {
  static const auto r = Record::of<KvRequire>("KvRequire",
                                              {
                                                  required<&KvRequire::command>("command"),
                                                  field<&KvRequire::label>("label"),
                                                  field<&KvRequire::hint>("hint"),
                                              })
                            .positional()
                            .refuse_unknown();
  return r;
}

// `description` and `version` may be absent because from_foreign() supplies substitutes, whereas
// `run` is required because the conversion relies on it. `data_access` and `provides` are not
// declared, so a text with either cannot be read as foreign. The order differs from the own record
// from the fifth member on (`run` here, `icon` there), which matters for the array form.
const json::RecordOf<KvManifest>& json_record(std::type_identity<KvManifest>) {
  static const auto r = Record::of<KvManifest>("KvManifest",
                                               {
                                                   required<&KvManifest::id>("id"),
                                                   required<&KvManifest::name>("name"),
                                                   field<&KvManifest::description>("description"),
                                                   field<&KvManifest::version>("version"),
                                                   required<&KvManifest::run>("run"),
                                                   field<&KvManifest::tools>("tools"),
                                                   field<&KvManifest::watch>("watch"),
                                                   field<&KvManifest::ui>("ui"),
                                                   field<&KvManifest::icon>("icon"),
                                                   field<&KvManifest::skills>("skills"),
                                                   field<&KvManifest::agents>("agents"),
                                                   field<&KvManifest::service>("service"),
                                                   field<&KvManifest::tags>("tags"),
                                                   field<&KvManifest::author>("author"),
                                                   field<&KvManifest::homepage>("homepage"),
                                                   field<&KvManifest::min_app_version>("min_app_version"),
                                                   field<&KvManifest::required_commands>("requires"),
                                               })
                            .positional()
                            .refuse_unknown();
  return r;
}

json::ReadResult<Manifest> read_manifest(std::string_view text) {
  return json::read_text<Manifest>(text, kReadOptions);
}

json::ReadResult<KvManifest> read_kv_manifest(std::string_view text) {
  return json::read_text<KvManifest>(text, kReadOptions);
}

// For example, {"id":"a","name":"A","run":{"command":"x"}} fails the own reading for want of a
// description, passes the foreign one, and comes back with the description "插件「A」" and the version
// "0.0.0".
core::Result<Manifest> parse(std::string_view text) {
  auto own = read_manifest(text);
  if (own) return std::move(*own);
  if (auto foreign = read_kv_manifest(text)) return from_foreign(std::move(*foreign));
  // Refers into `own`, which therefore has to live until the message is built.
  const json::ReadError& e = own.error();
  return core::fail(e.to_error(e.reason == json::ReadReason::kUnknownField ? kUnknownFieldLead : kFormatLead));
}

// The result holds copies and does not depend on `run` afterwards. With base arguments ["a.js"],
// an override {"command":"py"} starts "py a.js", while {"command":"py","args":[]} starts "py"
// alone.
RunEntry run_for_current_os(const RunSpec& run, Os os) {
  const std::optional<RunOverride>& o = override_for(run, os);
  if (!o) return RunEntry{run.command, run.args};
  return RunEntry{o->command, o->args.value_or(run.args)};
}

std::vector<std::string_view> extension_points(const Manifest& m) {
  std::vector<std::string_view> out;
  // Null for a manifest of the own flavour, so each test below that begins with `kv &&` applies to
  // converted ones alone. The pointer refers into `m` and is not kept.
  const KvCompat* kv = m.kv_compat ? &*m.kv_compat : nullptr;
  // A converted manifest with a page tool and a service, but no skills, gives "tools", "ui",
  // "service".
  if (!m.tools.empty() || (kv && m.run)) out.push_back("tools");
  if (!m.skills.empty()) out.push_back("skills");
  if (!m.provides.ask.empty()) out.push_back("ask");
  if (m.provides.driver) out.push_back("driver");
  if (m.ui || (kv && kv->ui_tool)) out.push_back("ui");
  if (kv && kv->service) out.push_back("service");
  return out;
}

// For example, "ui\dist\index.html" becomes "ui/dist/index.html", the last slash is at index 7,
// and the result is folder "ui/dist" with file "index.html".
std::optional<UiEntryDir> ui_entry_dir(const UiSpec& ui) {
  std::string entry(core::trim_unicode(ui.entry));
  // Must come before the search for the last slash, or an entry written with backslashes would
  // seem to have no folder.
  std::replace(entry.begin(), entry.end(), '\\', '/');
  const std::size_t slash = entry.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A view into `entry`, so `entry` must stay unchanged until the folder is copied into the
  // result. The loops strip slashes at the two ends; doubled ones in the middle stay.
  std::string_view folder = std::string_view(entry).substr(0, slash);
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string file = entry.substr(slash + 1);
  // "/index.html" ends here with an empty folder, and "ui/" with an empty file.
  if (folder.empty() || file.empty()) return std::nullopt;
  return UiEntryDir{std::string(folder), std::move(file)};
}

// Both functions hand the model's result on unchanged, error included, so the accepted words are
// kept in the model alone.
core::Result<model::TagDataType> visit_data_type(std::string_view text) { return model::data_type_from_str(text); }
core::Result<model::ParamType> visit_param_type(std::string_view text) { return model::param_type_from_str(text); }

}  // namespace vexa::plugins::manifest
