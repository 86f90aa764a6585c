#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-server/src/plans/kinds.hpp"

// The pending change plans: every change that a preview found executable,
// held until a person applies or cancels it, for at most 24 hours. Plans of
// the ten project-changing kinds are also kept as files in the plan folder
// (plans/files.hpp) so that they survive a restart.
namespace vexa::server::plans {

struct SaveScreenAction {
  static constexpr PlanKind kKind = PlanKind::kSaveScreen;
  model::Screen screen;
  bool sync_tags = false;
};

struct PatchScreenAction {
  static constexpr PlanKind kKind = PlanKind::kPatchScreen;
  std::string id;
  std::vector<core::json::Value> ops;  // kept verbatim
  bool sync_tags = false;
};

struct DeleteScreenAction {
  static constexpr PlanKind kKind = PlanKind::kDeleteScreen;
  std::string id;
  bool cleanup_related = false;
};

struct AutoBindAction {
  static constexpr PlanKind kKind = PlanKind::kAutoBind;
  std::string id;
  design::autobind::AutoBindReport report;
};

struct RenameTagAction {
  static constexpr PlanKind kKind = PlanKind::kRenameTag;
  std::string from;
  std::string to;
};

struct DeleteTagAction {
  static constexpr PlanKind kKind = PlanKind::kDeleteTag;
  std::string name;
};

struct UpsertAlarmRuleAction {
  static constexpr PlanKind kKind = PlanKind::kUpsertAlarmRule;
  model::AlarmRule rule;
};

struct UpsertChannelAction {
  static constexpr PlanKind kKind = PlanKind::kUpsertChannel;
  model::ChannelConfig channel;
};

struct DeleteChannelAction {
  static constexpr PlanKind kKind = PlanKind::kDeleteChannel;
  std::string id;
  bool force = false;
};

struct UpsertTagsAction {
  static constexpr PlanKind kKind = PlanKind::kUpsertTags;
  std::vector<model::TagDef> tags;
};

// What the plug-in service prepared for a confirmed plug-in plan (install or
// upgrade, rollback, uninstall); only that service opens it.
class PluginPayload {
 public:
  virtual ~PluginPayload() = default;
};

struct PluginAction {
  std::shared_ptr<const PluginPayload> payload;
};

// The push target of a project push, as project push keeps it; the plans
// read only what they show of it.
class PushTarget {
 public:
  virtual ~PushTarget() = default;
  virtual const std::string& name() const = 0;
  virtual const std::string& url() const = 0;
  // The target as the API shows it: id, name, url, key_tail, added_at, last.
  virtual core::json::Value view() const = 0;
};

struct PushProjectAction {
  std::shared_ptr<const PushTarget> target;
  std::string token;  // issued by the target's precheck
};

// The action of a plan of a project change, one alternative per kind of
// the family kProject, in the kinds' order.
using ProjectAction =
    std::variant<SaveScreenAction, PatchScreenAction, DeleteScreenAction, AutoBindAction, RenameTagAction,
                 DeleteTagAction, UpsertAlarmRuleAction, UpsertChannelAction, DeleteChannelAction, UpsertTagsAction>;
static_assert(std::variant_size_v<ProjectAction> == kProjectKindCount &&
                  kFollowsKinds<ProjectAction, kProjectKindCount>,
              "one action per project change, in the kinds' order");

// The in-memory action of a plan: the project changes, then the plug-in and
// push plans, which are never written to the plan folder.
using PlanAction = Appended<ProjectAction, PluginAction, PushProjectAction>;

struct PendingPlan {
  std::string id;
  std::string action_label;        // the action word of the request that made it
  std::int64_t created_at_ms = 0;  // Unix epoch, UTC
  PlanAction action;
};

// A plan expires at this age.
inline constexpr std::int64_t kPlanLifetimeMs = 86'400'000;
// A purge leaves fewer plans than this.
inline constexpr std::size_t kPlanLimit = 64;
// The plan folder's name in the data directory.
inline constexpr std::string_view kPlanFolderName = "pending-plans";

// The time source of a store; tests put a fixed clock in.
class PlanClock {
 public:
  virtual ~PlanClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  static const PlanClock& system();
};

using PlanMap = std::unordered_map<std::string, PendingPlan>;

// The one store of a server process. Every operation holds the store's lock
// for its whole length, file work included, and never waits on anything
// else: it is never held together with AppState::write_lock. Callers are
// the request handlers and tools on any thread. The file system is never
// reported on: a plan whose file cannot be written is still held.
class PlanStore {
 public:
  // `folder`: the plan folder, or none (no files at all). `clock` and `ops`
  // must outlive the store.
  explicit PlanStore(std::optional<std::filesystem::path> folder, const PlanClock& clock = PlanClock::system(),
                     core::AtomicFileOps& ops = core::AtomicFileOps::system());
  PlanStore(const PlanStore&) = delete;
  PlanStore& operator=(const PlanStore&) = delete;

  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  const PlanClock& clock() const { return clock_; }

  // Reads the plan files of the folder back (before the store is shared):
  // files whose name ends in lower-case ".json" after a non-empty stem;
  // those younger than 24 hours are held under the id inside them. A file
  // that does not read as a plan, or whose plan has expired, is deleted; a
  // stored screen that no longer reads is first named in a warning. Files
  // that cannot be read or are not UTF-8 stay. No purge, no limit.
  void reload();

  // Removes and gives the plan `id` (Unicode white space around it ignored)
  // after a purge, deleting its file whether or not it was held. A plan
  // taken is gone even when its application fails later.
  std::optional<PendingPlan> take(std::string_view id);
  // Drops plan `id` and deletes its file, without a purge; whether the plan
  // was held.
  bool discard(std::string_view id);
  // Whether plan `id` is held, after a purge.
  bool holds(std::string_view id);
  // The action word of plan `id`, without a purge; none when not held.
  std::optional<std::string> peek_action_label(std::string_view id);
  // How many plans are held (no purge).
  std::size_t size();

 private:
  friend std::string create_plan(PlanStore& store, std::string action_label, PlanAction action);
  friend void purge_expired_plans(const PlanStore& store, PlanMap& plans);
  friend std::optional<std::filesystem::path> plan_file_path(const PlanStore& store, std::string_view id);
  friend void remove_plan_file(const PlanStore& store, std::string_view id);

  void write_plan_file(const PendingPlan& plan) const;
  void reload_file(const std::filesystem::path& path, std::int64_t now_ms);

  // Constant after construction.
  const std::optional<std::filesystem::path> folder_;
  const PlanClock& clock_;
  core::AtomicFileOps& ops_;
  // Numbers the plans of this store from 1; one store per process.
  std::atomic<std::uint64_t> counter_{1};

  std::mutex mutex_;
  PlanMap plans_;  // guarded by mutex_; the key equals the plan's id
};

// Stores a new plan "plan-HHMMSS-NNNN" (local time of creation, the counter
// padded to four digits), after a purge, and gives its id. A counter value
// whose id is held already is passed over, so a plan reloaded at start is
// never replaced by a new one. The ten project changes are also written to
// the plan folder (made when missing); a failure there is ignored. Never
// fails.
std::string create_plan(PlanStore& store, std::string action_label, PlanAction action);

// Removes the plans aged 24 hours or more, then the oldest while 64 or more
// remain, deleting their files. The caller holds the store's lock.
void purge_expired_plans(const PlanStore& store, PlanMap& plans);

// `<folder>/<id>.json`; none without a folder, for an empty id, or an id
// holding "/", "\\", ":" or "..".
std::optional<std::filesystem::path> plan_file_path(const PlanStore& store, std::string_view id);

// Deletes the plan file of `id` if there is one; errors ignored.
void remove_plan_file(const PlanStore& store, std::string_view id);

// now - created_at_ms, saturating at the limits of 64 bits.
std::int64_t plan_age_ms(std::int64_t now_ms, std::int64_t created_at_ms);

}  // namespace vexa::server::plans
