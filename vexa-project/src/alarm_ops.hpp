#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_store.hpp"

// The changes of the alarm rules in alarms.json and of the device status
// bindings of the screen units. Each call reads the project from one
// snapshot of the store, checks the change, writes the one file it changes
// and reports what was saved; a refused or failed call has written nothing.
// The caller holds the project write lock, whose guard it passes, for the
// whole call and for the re-evaluation of the alarms that follows it. All
// calls block on file I/O: run them off the I/O threads.
namespace vexa::project {

// Why an alarm change was refused (an OpError). The kind of its error says
// what went wrong: kInvalid a rule or binding that breaks a rule (its
// message is the first of `details`, which lists every problem in the order
// of the checks), kNotFound an unknown rule, screen or unit, kConflict a
// rule id that is taken, kInternal a project file that cannot be read or
// written (the store's message, its causes attached). Only kInvalid carries
// `details`.
template <typename T>
using AlarmOpResult = OpResult<T>;

// The message of a rejected rule whose checks name no problem.
inline constexpr std::string_view kRuleRejected = "报警规则参数校验失败";

// The limits of a status binding's value map.
inline constexpr std::size_t kMaxStatusMapEntries = 32;
inline constexpr std::size_t kMaxStatusKeyChars = 32;

// Adds `rule`: normalised (alarm::normalize_rule), checked against the tag
// table (alarm::validate_rule; an unreadable table is a kInternal failure)
// and its device against the screens (unreadable screens count as none). A
// blank id becomes alarm::make_rule_id of the tag and the condition; an id
// that a rule holds is a conflict ("报警规则 ID「{}」已存在"). Returns the rule
// as saved.
AlarmOpResult<model::AlarmRule> create_alarm_rule(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock,
                                                  model::AlarmRule rule);

// Replaces the rule whose id is `id` (exact) in its place by `rule`, which
// takes that id whatever its own; checked as by create_alarm_rule() before
// the rule is looked up, so a rejected body for an unknown id is kInvalid.
// Unknown id: "找不到报警规则：{}". Returns the rule as saved.
AlarmOpResult<model::AlarmRule> update_alarm_rule(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock,
                                                  std::string_view id, model::AlarmRule rule);

// Removes the rule whose id is `id` (exact); returns it. Unknown id:
// "找不到报警规则：{}". The rule's shelve and active alarm are the runtime's.
AlarmOpResult<model::AlarmRule> delete_alarm_rule(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock,
                                                  std::string_view id);

struct AlarmSeedOutcome {
  std::uint64_t added = 0;  // rules this call appended
  std::uint64_t total = 0;  // rules in alarms.json afterwards
};

// Appends the default rules of the tag table that the rules do not cover
// yet (alarm::seed_rules_from_tags over every screen); when there are none
// alarms.json is not written. Unreadable tags, screens or rules fail.
AlarmOpResult<AlarmSeedOutcome> seed_alarm_rules(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock);

// Binds the unit `unit_id` of the screen `screen_id` (both exact, as given)
// to `status_tag` (trimmed; none or blank removes the binding and empties the
// map) through `status_map`, whose keys and values are trimmed, values ASCII
// lower-cased, blank keys dropped and keys that trim alike merged (the later
// in byte order wins). Refusals, the first that applies: a key over 32
// characters or a value that is no device status word (the first bad entry
// in key order); more than 32 entries; a tag that the tag table lacks or
// cannot tell (kInvalid, one problem each); no such screen or unit
// (kNotFound). Saves the screen with a backup of the previous file; nothing
// else of it changes. Returns the device key of the bound unit, made of the
// saved document's ids.
AlarmOpResult<std::string> bind_device_status(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock,
                                              std::string_view screen_id, std::string_view unit_id,
                                              const std::optional<std::string>& status_tag,
                                              const std::map<std::string, std::string>& status_map);

}  // namespace vexa::project
