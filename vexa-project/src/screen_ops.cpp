#include "vexa-project/src/screen_ops.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_id.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// The store trims the ids it is given; the references to a screen are
// compared exactly, so an id that only names a screen once trimmed names
// none here (deleting "a" for " a" would leave every reference to "a").
bool exact_screen_id(std::string_view id) {
  const auto checked = design::checked_screen_id(id, design::ScreenIdRule::kStore);
  return checked && checked->size() == id.size();
}

core::Result<std::optional<model::Screen>> load_target(const ProjectStore& store, std::string_view id) {
  if (!exact_screen_id(id)) return std::nullopt;
  return load_screen(store, id);
}

bool names(const std::optional<std::string>& ref, std::string_view id) { return ref && *ref == id; }

std::uint64_t used_tag_count(const model::Screen& screen, const std::vector<model::ScreenPoint>& points) {
  std::set<std::string_view> tags;
  auto add = [&tags](const std::optional<std::string>& tag) {
    if (!tag) return;
    const std::string_view trimmed = core::trim_unicode(*tag);
    if (!trimmed.empty()) tags.insert(trimmed);
  };
  for (const model::ScreenPoint& p : points) add(p.point.tag);
  for (const model::Unit& u : screen.units) add(u.status_tag);
  return tags.size();
}

void add_screen_refs(std::string_view id, const std::vector<std::shared_ptr<const model::Screen>>& screens,
                     ScreenDeleteImpact& impact) {
  for (const auto& shared : screens) {
    const model::Screen& s = *shared;
    if (s.id == id) continue;
    if (names(s.parent_screen_id, id)) impact.child_screens.push_back(ChildScreenRef{s.id, s.title});
    for (const model::Unit& u : s.units) {
      if (names(u.target_screen_id, id)) {
        impact.referenced_by_screens.push_back(ScreenLinkRef{s.id, s.title, u.id, u.name});
      }
    }
  }
}

// Clears every reference of `screen` to `id`; true when one was cleared.
bool clear_refs(model::Screen& screen, std::string_view id) {
  bool changed = false;
  if (names(screen.parent_screen_id, id)) {
    screen.parent_screen_id.reset();
    changed = true;
  }
  for (model::Unit& u : screen.units) {
    if (names(u.target_screen_id, id)) {
      u.target_screen_id.reset();
      changed = true;
    }
  }
  return changed;
}

// The path of the screen's file when it is still a regular file of its own
// (not a link), else the not-found error.
core::Result<fs::path> screen_folder(const ProjectStore& store, std::string_view id) {
  auto path = screen_path(store, id);
  if (!path) return core::fail(std::move(path.error()));
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) {
    return core::fail(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound);
  }
  fs::path folder = path->parent_path();
  if (folder.empty()) return core::fail("无法确定画面目录", core::ErrorKind::kInternal);
  return folder;
}

// The marker that a screen was once deleted in this project; written once,
// never rewritten. Failures do not matter to the deletion.
void mark_seeded(const ProjectStore& store) {
  const fs::path marker = store.screens_dir() / ".seeded";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) return;
  fs::create_directories(store.screens_dir(), ec);
  (void)core::write_atomic(marker, "1\n", false);
}

struct Cleanup {
  std::uint64_t removed_alarm_rules = 0;
  std::uint64_t removed_oee_equipments = 0;
  std::uint64_t cleaned_screen_refs = 0;
};

// Removes and clears what refers to `id` and saves it all or nothing.
// Unreadable files are left alone.
core::Result<Cleanup> clean_up_related(const ProjectStore& store, std::string_view id, core::AtomicFileOps& ops) {
  Cleanup done;
  ProjectBatch batch;

  auto rules = load_alarm_rules(store);
  if (rules) {
    const auto removed =
        std::erase_if(*rules, [id](const model::AlarmRule& r) { return names(r.device_screen_id, id); });
    done.removed_alarm_rules = removed;
    if (removed > 0) batch.alarm_rules = std::move(*rules);
  }

  auto oee = load_oee_config(store);
  if (oee) {
    const auto removed =
        std::erase_if(oee->equipments, [id](const model::EquipmentOeeConfig& e) { return e.screen_id == id; });
    done.removed_oee_equipments = removed;
    if (removed > 0) batch.oee = std::move(*oee);
  }

  auto screens = load_all_screens(store);
  std::vector<model::Screen> all = screens ? std::move(*screens) : std::vector<model::Screen>{};
  for (model::Screen& s : all) {
    if (s.id != id && clear_refs(s, id)) {
      batch.screens.push_back(std::cref(s));
      ++done.cleaned_screen_refs;
    }
  }

  const bool changed = !batch.screens.empty() || batch.alarm_rules || batch.oee;
  if (changed) {
    if (auto saved = save_batch(store, batch, ops); !saved) return core::fail(std::move(saved.error()));
  }
  return done;
}

}  // namespace

const core::json::RecordOf<ScreenLinkRef>& json_record(std::type_identity<ScreenLinkRef>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<ScreenLinkRef>("ScreenLinkRef", {
                                                        j::required<&ScreenLinkRef::screen_id>("screen_id"),
                                                        j::required<&ScreenLinkRef::screen_title>("screen_title"),
                                                        j::required<&ScreenLinkRef::unit_id>("unit_id"),
                                                        j::required<&ScreenLinkRef::unit_name>("unit_name"),
                                                    });
  return r;
}

const core::json::RecordOf<ChildScreenRef>& json_record(std::type_identity<ChildScreenRef>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<ChildScreenRef>("ChildScreenRef", {
                                                          j::required<&ChildScreenRef::screen_id>("screen_id"),
                                                          j::required<&ChildScreenRef::screen_title>("screen_title"),
                                                      });
  return r;
}

const core::json::RecordOf<AlarmRuleRef>& json_record(std::type_identity<AlarmRuleRef>) {
  namespace j = core::json;
  static const auto r = j::Record::of<AlarmRuleRef>("AlarmRuleRef", {
                                                                        j::required<&AlarmRuleRef::id>("id"),
                                                                        j::required<&AlarmRuleRef::name>("name"),
                                                                        j::required<&AlarmRuleRef::tag>("tag"),
                                                                    });
  return r;
}

const core::json::RecordOf<OeeEquipmentRef>& json_record(std::type_identity<OeeEquipmentRef>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<OeeEquipmentRef>("OeeEquipmentRef", {
                                                            j::required<&OeeEquipmentRef::id>("id"),
                                                            j::required<&OeeEquipmentRef::device_name>("device_name"),
                                                        });
  return r;
}

const core::json::RecordOf<ScreenDeleteImpact>& json_record(std::type_identity<ScreenDeleteImpact>) {
  namespace j = core::json;
  static const auto r = j::Record::of<ScreenDeleteImpact>(
      "ScreenDeleteImpact", {
                                j::required<&ScreenDeleteImpact::screen_id>("screen_id"),
                                j::required<&ScreenDeleteImpact::title>("title"),
                                j::required<&ScreenDeleteImpact::unit_count>("unit_count"),
                                j::required<&ScreenDeleteImpact::point_count>("point_count"),
                                j::required<&ScreenDeleteImpact::used_tag_count>("used_tag_count"),
                                j::required<&ScreenDeleteImpact::referenced_by_screens>("referenced_by_screens"),
                                j::required<&ScreenDeleteImpact::child_screens>("child_screens"),
                                j::required<&ScreenDeleteImpact::alarm_rules>("alarm_rules"),
                                j::required<&ScreenDeleteImpact::oee_equipments>("oee_equipments"),
                            });
  return r;
}

const core::json::RecordOf<DeleteScreenResult>& json_record(std::type_identity<DeleteScreenResult>) {
  namespace j = core::json;
  static const auto r = j::Record::of<DeleteScreenResult>(
      "DeleteScreenResult", {
                                j::required<&DeleteScreenResult::ok>("ok"),
                                j::required<&DeleteScreenResult::deleted_id>("deleted_id"),
                                j::required<&DeleteScreenResult::title>("title"),
                                j::field<&DeleteScreenResult::backup_snapshot>("backup_snapshot").null_when_absent(),
                                j::required<&DeleteScreenResult::removed_alarm_rules>("removed_alarm_rules"),
                                j::required<&DeleteScreenResult::removed_oee_equipments>("removed_oee_equipments"),
                                j::required<&DeleteScreenResult::cleaned_screen_refs>("cleaned_screen_refs"),
                            });
  return r;
}

core::Result<std::optional<ScreenDeleteImpact>> screen_delete_impact(const ProjectStore& store, std::string_view id) {
  return screen_delete_impact(*store.snapshot(), id);
}

core::Result<std::optional<ScreenDeleteImpact>> screen_delete_impact(const ProjectSnapshot& snap, std::string_view id) {
  if (!exact_screen_id(id)) return std::nullopt;
  auto target = snap.screen(id);
  if (!target) return core::fail(core::Error(target.error()).with_kind(core::ErrorKind::kInternal));
  if (!*target) return std::nullopt;
  const model::Screen& screen = **target;
  if (!snap.screens) return core::fail(core::Error(snap.screens.error()).with_kind(core::ErrorKind::kInternal));

  ScreenDeleteImpact impact;
  impact.screen_id = screen.id;
  impact.title = screen.title;
  add_screen_refs(screen.id, *snap.screens, impact);
  if (const auto& rules = snap.alarm_rules()) {
    for (const model::AlarmRule& r : *rules) {
      if (names(r.device_screen_id, screen.id)) impact.alarm_rules.push_back(AlarmRuleRef{r.id, r.name, r.tag});
    }
  }
  if (const auto& oee = snap.oee()) {
    for (const model::EquipmentOeeConfig& e : oee->equipments) {
      if (e.screen_id == screen.id) impact.oee_equipments.push_back(OeeEquipmentRef{e.id, e.device_name});
    }
  }
  const std::vector<model::ScreenPoint> points = model::screen_points(screen);
  impact.unit_count = screen.units.size();
  impact.point_count = points.size();
  impact.used_tag_count = used_tag_count(screen, points);
  return impact;
}

std::optional<core::Result<std::string>> manual_project_snapshot(const fs::path& data_dir) {
  // The backup subsystem's snapshot of kind "manual" is taken here once it
  // exists; until then no snapshot is made and the deletion answers null.
  (void)data_dir;
  return std::nullopt;
}

core::Error deletion_failure(core::Error error) {
  if (error.kind() == core::ErrorKind::kNotFound) return error;
  return std::move(error.with_kind(core::ErrorKind::kInvalid));
}

std::expected<DeleteScreenResult, DeleteScreenError> delete_screen_files(const ProjectStore& store,
                                                                         const fs::path& data_dir, std::string_view id,
                                                                         bool cleanup_related,
                                                                         const DeleteSteps& steps) {
  auto failed = [](core::Error e, bool removed = false) {
    return std::unexpected(DeleteScreenError{deletion_failure(std::move(e)), removed});
  };
  auto target = load_target(store, id);
  if (!target) return failed(std::move(target.error()));
  if (!*target) return failed(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));

  DeleteScreenResult result;
  result.deleted_id = std::string(id);
  result.title = (*target)->title;
  if (auto snapshot = steps.snapshot(data_dir)) {
    if (*snapshot) {
      result.backup_snapshot = std::move(**snapshot);
    } else {
      core::log::warn(kScreenOpsLog, "删除画面「{}」前自动备份失败（继续执行删除）：{}", id,
                      snapshot->error().message());
    }
  }

  auto folder = screen_folder(store, id);
  if (!folder) return failed(std::move(folder.error()));
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec)
    return failed(core::Error(fmt::format("删除画面目录失败：{}", core::Error::from_system(ec).message()),
                              core::ErrorKind::kInternal));
  mark_seeded(store);

  if (cleanup_related) {
    auto cleaned = clean_up_related(store, id, *steps.file_ops);
    if (!cleaned) return failed(std::move(cleaned.error()), true);
    result.removed_alarm_rules = cleaned->removed_alarm_rules;
    result.removed_oee_equipments = cleaned->removed_oee_equipments;
    result.cleaned_screen_refs = cleaned->cleaned_screen_refs;
  }
  return result;
}

asio::awaitable<std::expected<DeleteScreenResult, DeleteScreenError>> delete_screen(ProjectWriter writer,
                                                                                    fs::path data_dir, std::string id,
                                                                                    bool cleanup_related) {
  const ProjectStore& store = *writer.store;
  auto step = [&store, &data_dir, &id, cleanup_related] {
    return delete_screen_files(store, data_dir, id, cleanup_related);
  };
  co_return co_await under_write_lock(writer, step);
}

}  // namespace vexa::project
