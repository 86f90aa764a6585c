#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_store.hpp"

// The changes of the archive groups in history.json. Each call reads the
// groups and the tag table from the store, checks the change, writes
// history.json and reports what was saved; a refused or failed call has
// written nothing. The caller holds the project write lock, whose guard it
// passes, for the whole call. The runtime is neither reloaded nor woken: its
// next collection cycle reads the file. All calls block on file I/O: run
// them off the I/O threads.
namespace vexa::project {

// Why a group change was refused (an OpError). The kind of its error says
// what went wrong: kInvalid a group that breaks a rule (its message is the
// first of `details`, which lists every problem in the order of the checks),
// kNotFound an unknown group id, kConflict an id that a group holds,
// kInternal a history.json that cannot be read or written (the store's
// message, its causes attached). Only kInvalid carries `details`.
template <typename T>
using HistoryOpResult = OpResult<T>;

// Adds `group`, cleaned (history::normalize_group) and checked against the
// names of the tag table (history::validate_group; an unreadable table
// checks no tag) before the groups are read. A blank id becomes
// history::new_group_id of the name; an id that a group holds is a conflict
// ("归档组 ID「{}」已存在"). Returns the group as saved.
HistoryOpResult<model::HistoryGroup> create_history_group(const ProjectStore& store,
                                                          const core::AsyncMutex::Guard& write_lock,
                                                          model::HistoryGroup group);

// Replaces the group whose id is `id` (exact) in its place by `group`,
// which takes that id whatever its own; checked as by
// create_history_group() before the group is looked up, so a rejected body
// for an unknown id is kInvalid. Unknown id: "找不到归档组：{}". Returns the
// group as saved.
HistoryOpResult<model::HistoryGroup> update_history_group(const ProjectStore& store,
                                                          const core::AsyncMutex::Guard& write_lock,
                                                          std::string_view id, model::HistoryGroup group);

// Removes the group whose id is `id` (exact), the others keeping their
// order; returns it. Unknown id: "找不到归档组：{}".
HistoryOpResult<model::HistoryGroup> delete_history_group(const ProjectStore& store,
                                                          const core::AsyncMutex::Guard& write_lock,
                                                          std::string_view id);

}  // namespace vexa::project
