#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-project/src/project_write.hpp"

// Deleting a process screen and telling beforehand what the deletion
// touches: the screen's size, the other screens that link to it, and the
// alarm rules and OEE equipment bound to it. Shared by the REST endpoints and
// the change plans. The impact and delete_screen_files() block on the
// project files and take no lock; delete_screen() takes the project write
// lock for the deletion.
namespace vexa::project {

inline constexpr std::string_view kScreenOpsLog = "orvanta::mcp_plan";

// A unit of another screen whose drill-down opens the screen.
struct ScreenLinkRef {
  std::string screen_id;
  std::string screen_title;
  std::string unit_id;
  std::string unit_name;
};

// Another screen whose parent is the screen.
struct ChildScreenRef {
  std::string screen_id;
  std::string screen_title;
};

struct AlarmRuleRef {
  std::string id;
  std::string name;
  std::string tag;
};

struct OeeEquipmentRef {
  std::string id;
  std::string device_name;
};

// What deleting one screen would touch; written with its members in
// declared order.
struct ScreenDeleteImpact {
  std::string screen_id;
  std::string title;
  std::uint64_t unit_count = 0;
  std::uint64_t point_count = 0;     // unit points, then link points
  std::uint64_t used_tag_count = 0;  // distinct trimmed non-empty tags and unit status tags
  std::vector<ScreenLinkRef> referenced_by_screens;
  std::vector<ChildScreenRef> child_screens;
  std::vector<AlarmRuleRef> alarm_rules;
  std::vector<OeeEquipmentRef> oee_equipments;
};

// The outcome of a deletion; written with its members in declared order,
// `backup_snapshot` as null when no snapshot was taken.
struct DeleteScreenResult {
  bool ok = true;
  std::string deleted_id;
  std::string title;
  std::optional<std::string> backup_snapshot;
  std::uint64_t removed_alarm_rules = 0;
  std::uint64_t removed_oee_equipments = 0;
  std::uint64_t cleaned_screen_refs = 0;  // other screens changed, each counted once
};

const core::json::RecordOf<ScreenLinkRef>& json_record(std::type_identity<ScreenLinkRef>);
const core::json::RecordOf<ChildScreenRef>& json_record(std::type_identity<ChildScreenRef>);
const core::json::RecordOf<AlarmRuleRef>& json_record(std::type_identity<AlarmRuleRef>);
const core::json::RecordOf<OeeEquipmentRef>& json_record(std::type_identity<OeeEquipmentRef>);
const core::json::RecordOf<ScreenDeleteImpact>& json_record(std::type_identity<ScreenDeleteImpact>);
const core::json::RecordOf<DeleteScreenResult>& json_record(std::type_identity<DeleteScreenResult>);

// The impact of deleting screen `id`. None when no screen has that id (no
// file, an id that breaks the screen id rule, a path that is no regular
// file); an error (of kind kInternal) when the screen or the screen list
// cannot be read.
// Unreadable alarm rules or OEE settings count as having no entries. Reads
// only, except that loading alarms.json or oee.json may store their
// generated defaults.
core::Result<std::optional<ScreenDeleteImpact>> screen_delete_impact(const ProjectStore& store, std::string_view id);
// The same over `snap`.
core::Result<std::optional<ScreenDeleteImpact>> screen_delete_impact(const ProjectSnapshot& snap, std::string_view id);

// A failed deletion. `screen_removed` tells that the screen's folder was
// already gone when the failure came (the clean-up save failed), so that
// the caller still refreshes the runtime.
struct DeleteScreenError {
  core::Error error;
  bool screen_removed = false;
};

// The project snapshot taken before a deletion: its name; none when no
// snapshot is made; an error when making it failed.
using SnapshotMaker = std::function<std::optional<core::Result<std::string>>(const std::filesystem::path& data_dir)>;

// The project snapshot of backup kind "manual" that precedes every deletion.
std::optional<core::Result<std::string>> manual_project_snapshot(const std::filesystem::path& data_dir);

// The replaceable steps of a deletion; tests put fakes in.
struct DeleteSteps {
  SnapshotMaker snapshot = manual_project_snapshot;
  // Carries every write of the clean-up save.
  core::AtomicFileOps* file_ops = &core::AtomicFileOps::system();
};

// Deletes screen `id` of `store`: takes the project snapshot of `data_dir`
// (a failure is logged as a warning and leaves `backup_snapshot` null),
// removes the screen's folder with its backups, writes screens/.seeded
// ("1\n") when missing, and with `cleanup_related` removes the alarm rules
// and OEE equipment bound to the screen and clears the other screens' parent
// and drill-down references to it, saved all or nothing. Errors:
// "找不到画面：{id}" (nothing changed), the screen's read error, the id error
// of the store, "无法确定画面目录", "删除画面目录失败：{}", and the clean-up
// save's error (with screen_removed); their kind is kNotFound for a missing
// screen, else kInvalid. Blocks; the
// caller holds the project write lock.
std::expected<DeleteScreenResult, DeleteScreenError> delete_screen_files(const ProjectStore& store,
                                                                         const std::filesystem::path& data_dir,
                                                                         std::string_view id, bool cleanup_related,
                                                                         const DeleteSteps& steps = {});

// `error` as a deletion reports it: kNotFound stays (a missing screen),
// every other kind becomes kInvalid.
core::Error deletion_failure(core::Error error);

// delete_screen_files() under the write lock of `writer`, released before it
// returns; the runtime forgets the screen afterwards, outside the lock.
asio::awaitable<std::expected<DeleteScreenResult, DeleteScreenError>> delete_screen(ProjectWriter writer,
                                                                                    std::filesystem::path data_dir,
                                                                                    std::string id,
                                                                                    bool cleanup_related);

}  // namespace vexa::project
