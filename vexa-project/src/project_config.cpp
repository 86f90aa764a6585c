/*
 * Gives tags.json, alarms.json, history.json and oee.json one shared way in and out, driven by a
 * row of texts for each file. The disk loaders go through load_or_generate(), which reads the file
 * or derives a default, and the savers build the whole text first and hand it to save_config().
 * Defaults build on each other: tags come from the screens, alarm rules from tags and screens,
 * history groups from tags, so loading one missing file can also create tags.json. The loaders
 * outside `disk` only pass on what the store's snapshot holds.
 */
#include "vexa-project/src/project_config.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "vexa-alarm/src/rules.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-history/src/history_groups.hpp"
#include "vexa-history/src/oee_seed.hpp"
#include "vexa-project/src/project_defaults.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-tags/src/batch.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// Each lead text ends in its own colon, because with_path() appends the path directly. `folder`
// and `write` serve save_config(), `read` and `parse` serve read_config(), and `generated` only
// opens warnings, since a default that cannot be stored is no error.
struct FileTexts {
  std::string_view name;
  std::string_view read;
  std::string_view parse;
  std::string_view folder;
  std::string_view write;
  std::string_view generated;
};

constexpr FileTexts kTagsTexts{kTagsFile,        "读取点表失败：",    "解析点表 JSON 失败：", "创建点表目录失败：",
                               "保存点表失败：", "自动生成点表失败："};
constexpr FileTexts kAlarmTexts{
    kAlarmsFile,          "读取报警规则失败：",    "解析报警规则 JSON 失败：", "创建报警规则目录失败：",
    "保存报警规则失败：", "自动生成报警规则失败："};
constexpr FileTexts kHistoryTexts{kHistoryFile,
                                  "读取历史归档配置失败：",
                                  "解析历史归档 JSON 失败：",
                                  "创建历史归档配置目录失败：",
                                  "保存历史归档配置失败：",
                                  "自动生成历史归档配置失败："};
constexpr FileTexts kOeeTexts{kOeeFile,
                              "读取设备统计配置失败：",
                              "解析设备统计 JSON 失败：",
                              "创建设备统计配置目录失败：",
                              "保存设备统计配置失败：",
                              "自动生成设备统计配置失败："};

core::Error with_path(std::string_view lead, const fs::path& path) {
  return core::Error(fmt::format("{}{}", lead, core::display_path(path)), core::ErrorKind::kInternal);
}

template <typename V>
using Parse = core::json::ReadResult<V> (*)(std::string_view);

// A file that exists but cannot be read or parsed is an error, never a reason to derive a default,
// so broken content stays on disk for someone to repair.
template <typename V>
core::Result<V> read_config(const fs::path& path, const FileTexts& t, Parse<V> parse) {
  auto text = read_utf8_file(path);
  if (!text) return core::fail(with_path(t.read, path).caused_by(text.error()));
  auto value = parse(*text);
  if (!value) return core::fail(with_path(t.parse, path).caused_by(value.error().text()));
  return std::move(*value);
}

// Reads the file, or derives and stores its default while it is missing.
// When the create-only write finds the name taken, the file is read again
// once; a name that is taken by something that is no regular file (a folder)
// would otherwise send the load round for ever, so the second time the
// derived value is returned unsaved with the warning.
// While the defaults of the file are off (a project put back without it),
// a missing file is `off` and nothing is generated.
template <typename V>
core::Result<V> load_or_generate(const ProjectStore& store, const FileTexts& t, Parse<V> parse,
                                 const std::function<V()>& generate, bool (*worth_storing)(const V&),
                                 std::string (*file_text)(V), const V& off) {
  const fs::path path = store.file(t.name);
  // Example: another writer creates the file between the check and the write. Attempt 0 finds no
  // file, derives a value and gets false from the write; attempt 1 finds the file and returns its
  // content instead of the derived value.
  for (int attempt = 0;; ++attempt) {
    if (is_file(path)) return read_config<V>(path, t, parse);
    // Asked only after the file was found missing, so an existing file wins over the marker, and
    // before generate(), which may itself store tags.json.
    if (defaults_off(store, t.name)) return off;
    V value = generate();
    // An empty default is returned but not stored. Once written, the file would be read as it is
    // from then on, and screens added later would no longer lead to a derived default.
    if (!worth_storing(value)) return value;
    const std::string text = file_text(value);
    std::error_code ec;
    // The folder's error is not looked at here: without the folder the write below fails, and its
    // warning covers both.
    fs::create_directories(path.parent_path(), ec);
    auto written = core::write_atomic(path, text, false);
    if (!written) {
      core::log::warn(kLogTarget, "{}{}", t.generated, written.error().full());
      return value;
    }
    if (*written) return value;
    if (attempt > 0) {
      core::log::warn(kLogTarget, "{}{} 已被占用，且不是普通文件", t.generated, core::display_path(path));
      return value;
    }
  }
}

// Replaces the whole file, so the caller passes the complete text and not a change to it. A folder
// that cannot be made ends the call before the file is touched.
core::Result<void> save_config(const ProjectStore& store, const FileTexts& t, const std::string& text) {
  const fs::path dir = store.project_dir();
  if (auto made = create_folder(dir, t.folder); !made) return core::fail(std::move(made.error()));
  const fs::path path = store.file(t.name);
  // The snapshot is requested before the outcome is checked, so this happens after a failed write
  // too; the write's error is still what the caller gets.
  auto written = core::write_atomic(path, text, true);
  (void)store.snapshot();
  if (!written) return core::fail(with_path(t.write, path).caused_by(written.error()));
  return {};
}

// A failed load counts as no screens. The error is dropped because the screens only help to derive
// or complete another file, whose own load should not fail over them.
std::vector<model::Screen> screens_or_none(const ProjectStore& store) {
  auto screens = disk::load_all_screens(store);
  return screens ? std::move(*screens) : std::vector<model::Screen>{};
}

// Uses the disk loader and not the snapshot, because these loaders are what the snapshot is filled
// from. The call may derive and store tags.json on its way.
std::vector<model::TagDef> tags_or_none(const ProjectStore& store) {
  auto tags = disk::load_tags(store);
  return tags ? std::move(*tags) : std::vector<model::TagDef>{};
}

template <typename T>
bool not_empty(const std::vector<T>& v) {
  return !v.empty();
}

// Shifts alone do not make the default worth storing: a config with default shifts and no
// equipment is returned but leaves no file.
bool has_equipment(const model::OeeProjectConfig& c) { return !c.equipments.empty(); }

template <typename T, typename Key>
void sort_by(std::vector<T>& v, Key key) {
  // The files are written in this order, so a read seldom has to move
  // anything; a stable sort of a sorted list leaves it as it is.
  const auto before = [&](const T& a, const T& b) { return key(a) < key(b); };
  // Equal keys count as sorted and keep their order: keys b, a1, a2, where both a's compare equal,
  // become a1, a2, b.
  if (!std::is_sorted(v.begin(), v.end(), before)) std::stable_sort(v.begin(), v.end(), before);
}

void sort_tags(std::vector<model::TagDef>& v) {
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // string for every comparison.
  sort_by(v, [](const model::TagDef& t) -> const std::string& { return t.name; });
}
void sort_rules(std::vector<model::AlarmRule>& v) {
  sort_by(v, [](const model::AlarmRule& r) -> const std::string& { return r.id; });
}
void sort_groups(std::vector<model::HistoryGroup>& v) {
  sort_by(v, [](const model::HistoryGroup& g) -> const std::string& { return g.id; });
}

core::json::ReadResult<std::vector<model::TagDef>> parse_tags(std::string_view text) {
  return model::TagDef::deserialize_json_slice(text);
}

core::json::ReadResult<model::OeeProjectConfig> parse_oee(std::string_view text) {
  return model::read_oee_config_text(text);
}

}  // namespace

std::string tags_file_text(std::vector<model::TagDef> tags) {
  sort_tags(tags);
  return model::TagDef::write_pretty_list(tags) + "\n";
}

std::string alarms_file_text(std::vector<model::AlarmRule> rules) {
  sort_rules(rules);
  return model::serialize_rule_pretty(rules) + "\n";
}

std::string history_file_text(std::vector<model::HistoryGroup> groups) {
  sort_groups(groups);
  return model::serialize_group_pretty(groups) + "\n";
}

std::string oee_file_text(const model::OeeProjectConfig& config) {
  return model::serialize_oee_config_pretty(config) + "\n";
}

namespace {
// load_or_generate() wants a function that takes its value by copy, as the list writers do to sort
// it; this adapts oee_file_text(), which takes a reference.
std::string oee_text_of(model::OeeProjectConfig c) { return oee_file_text(c); }

// oee.json whose default is off: no shift and no equipment, as a project
// without the file counts them.
model::OeeProjectConfig no_oee_config() {
  // A new config starts with the default shifts, so they have to be cleared; the equipment list is
  // empty already.
  model::OeeProjectConfig c;
  c.shifts.clear();
  return c;
}
}  // namespace

core::Result<std::vector<model::TagDef>> disk::load_tags(const ProjectStore& store) {
  auto tags = load_or_generate<std::vector<model::TagDef>>(
      store, kTagsTexts, &parse_tags, [&] { return tags::batch::tags_from_screen_points(screens_or_none(store), {}); },
      &not_empty<model::TagDef>, &tags_file_text, {});
  // Needed for a derived list as well: tags_file_text() sorted only its own copy for the file, so
  // the value that comes back still has the order in which it was derived.
  if (tags) sort_tags(*tags);
  return tags;
}

core::Result<void> save_tags(const ProjectStore& store, std::vector<model::TagDef> tags) {
  return save_config(store, kTagsTexts, tags_file_text(std::move(tags)));
}

core::Result<std::vector<model::AlarmRule>> disk::load_alarm_rules(const ProjectStore& store) {
  auto rules = load_or_generate<std::vector<model::AlarmRule>>(
      store, kAlarmTexts, &model::read_rule_json_slice,
      [&] {
        // With both alarms.json and tags.json missing, this line stores the derived tags first,
        // when there are some, and the rules are then seeded from the same list.
        const std::vector<model::TagDef> tags = tags_or_none(store);
        return alarm::seed_rules_from_tags(tags, screens_or_none(store), {});
      },
      &not_empty<model::AlarmRule>, &alarms_file_text, {});
  if (!rules) return rules;
  sort_rules(*rules);
  // Loading all screens is costly next to this scan, so it happens only when at least one rule has
  // a unit but no screen.
  const bool unresolved = std::any_of(
      rules->begin(), rules->end(), [](const model::AlarmRule& r) { return r.device_unit_id && !r.device_screen_id; });
  // Runs after load_or_generate() has stored a derived list, so the filled-in screens are in the
  // returned rules only.
  if (unresolved) alarm::fill_device_screen_ids(*rules, screens_or_none(store));
  return rules;
}

core::Result<void> save_alarm_rules(const ProjectStore& store, std::vector<model::AlarmRule> rules) {
  return save_config(store, kAlarmTexts, alarms_file_text(std::move(rules)));
}

// The default is built from the tags alone; the screens matter only indirectly, when tags.json is
// missing too and has to be derived from them.
core::Result<std::vector<model::HistoryGroup>> disk::load_history_groups(const ProjectStore& store) {
  auto groups = load_or_generate<std::vector<model::HistoryGroup>>(
      store, kHistoryTexts, &model::read_group_json_slice, [&] { return history::default_group(tags_or_none(store)); },
      &not_empty<model::HistoryGroup>, &history_file_text, {});
  if (groups) sort_groups(*groups);
  return groups;
}

core::Result<void> save_history_groups(const ProjectStore& store, std::vector<model::HistoryGroup> groups) {
  return save_config(store, kHistoryTexts, history_file_text(std::move(groups)));
}

// Unlike the lists, the equipment is not sorted, neither here nor in oee_file_text(), so its order
// in the file is the order callers see.
core::Result<model::OeeProjectConfig> disk::load_oee_config(const ProjectStore& store) {
  return load_or_generate<model::OeeProjectConfig>(
      store, kOeeTexts, &parse_oee,
      [&] {
        model::OeeProjectConfig c;
        c.equipments = history::seed_equipments_from_screens(screens_or_none(store), {});
        return c;
      },
      &has_equipment, &oee_text_of, no_oee_config());
}

core::Result<void> save_oee_config(const ProjectStore& store, const model::OeeProjectConfig& config) {
  return save_config(store, kOeeTexts, oee_file_text(config));
}

// The outcome held by the snapshot can be an error, so callers have to check the result here just
// as with a direct read.
core::Result<std::vector<model::TagDef>> load_tags(const ProjectStore& store) { return store.snapshot()->tags(); }

core::Result<std::vector<model::AlarmRule>> load_alarm_rules(const ProjectStore& store) {
  return store.snapshot()->alarm_rules();
}

core::Result<std::vector<model::HistoryGroup>> load_history_groups(const ProjectStore& store) {
  return store.snapshot()->history_groups();
}

core::Result<model::OeeProjectConfig> load_oee_config(const ProjectStore& store) { return store.snapshot()->oee(); }

}  // namespace vexa::project
