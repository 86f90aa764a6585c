/*
 * Creates, replaces and deletes archive groups by rewriting the whole group list. Each public
 * function checks that it was given a held write lock, wraps the store in a StoreSink and passes
 * the current snapshot to its namesake in `steps`. The step copies the list out of the snapshot,
 * changes the copy and hands it to the sink as its last action, so an earlier refusal leaves the
 * stored list untouched. Creating and replacing check the incoming group before they load the
 * list, which decides the error a caller sees when both would fail.
 */
#include "vexa-project/src/history_ops.hpp"

#include <algorithm>
#include <cassert>
#include <set>

#include <fmt/format.h>

#include "vexa-history/src/history_groups.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

namespace {

using Groups = std::vector<model::HistoryGroup>;

// Inside this unnamed namespace the two-argument overload hides the one from op_error.hpp for
// unqualified calls, which is why the helpers below write project::refuse when they mean that one.
std::unexpected<OpError> refuse(std::string message, core::ErrorKind kind) {
  return project::refuse(core::Error(std::move(message), kind));
}

// A store failure: its message and causes, always a server-side failure.
std::unexpected<OpError> failed(const core::Error& error) {
  // Copied because the error may belong to the shared snapshot, which must not change. Overwriting
  // the kind keeps a store error from looking like the kNotFound of an unknown group id.
  core::Error e = error;
  e.with_kind(core::ErrorKind::kInternal);
  return project::refuse(std::move(e));
}

std::unexpected<OpError> unknown_group(std::string_view id) {
  return refuse(fmt::format("找不到归档组：{}", id), core::ErrorKind::kNotFound);
}

// Cleans and checks a group from a request: the steps before the group list
// is looked at. An unreadable tag table checks no tag.
HistoryOpResult<void> check_group(const ProjectSnapshot& snap, model::HistoryGroup& group) {
  // Cleans the caller's object in place, before validation, so the group that is checked is also
  // the one that is saved and returned.
  history::normalize_group(group);
  // Stays empty when the tag table cannot be read, so a broken table does not by itself refuse the
  // group.
  std::set<std::string, std::less<>> names;
  if (const auto& tags = snap.tags()) {
    for (const model::TagDef& t : *tags) names.insert(t.name);
  }
  std::vector<std::string> problems = history::validate_group(group, names);
  if (problems.empty()) return {};
  return project::refuse(OpError::rejected(std::move(problems)));
}

Groups::iterator find_group(Groups& groups, std::string_view id) {
  return std::find_if(groups.begin(), groups.end(), [id](const model::HistoryGroup& g) { return g.id == id; });
}

// Takes the list by value and passes it on, so a caller that still needs a group afterwards must
// hold its own copy.
HistoryOpResult<void> save(ChangeSink& sink, Groups groups) {
  if (auto saved = sink.history_groups(std::move(groups)); !saved) return failed(saved.error());
  return {};
}

HistoryOpResult<Groups> groups_of(const ProjectSnapshot& snap) {
  const auto& loaded = snap.history_groups();
  if (!loaded) return failed(loaded.error());
  // Returns a copy: the steps edit it freely while the snapshot keeps the list as it was read.
  return *loaded;
}

}  // namespace

namespace steps {

OpResult<model::HistoryGroup> create_history_group(const ProjectSnapshot& snap, ChangeSink& sink,
                                                   model::HistoryGroup group) {
  if (auto checked = check_group(snap, group); !checked) return std::unexpected(std::move(checked.error()));
  auto loaded = groups_of(snap);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  Groups groups = std::move(*loaded);
  // Gathered before the new group joins the list, otherwise its own id would count as taken.
  std::set<std::string, std::less<>> ids;
  for (const model::HistoryGroup& g : groups) ids.insert(g.id);
  // With groups "a" and "b" stored, an incoming "a" is a conflict, "c" is kept as given, and an
  // empty id is generated from the name with the taken ids at hand.
  if (group.id.empty()) {
    group.id = history::new_group_id(group.name, ids);
  } else if (ids.contains(group.id)) {
    return refuse(fmt::format("归档组 ID「{}」已存在", group.id), core::ErrorKind::kConflict);
  }
  // Copies rather than moves, because `group` is returned after the list has been given away.
  groups.push_back(group);
  if (auto saved = save(sink, std::move(groups)); !saved) return std::unexpected(std::move(saved.error()));
  return group;
}

OpResult<model::HistoryGroup> update_history_group(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id,
                                                   model::HistoryGroup group) {
  if (auto checked = check_group(snap, group); !checked) return std::unexpected(std::move(checked.error()));
  // Set after the check, which therefore sees the id of the request body. From here on the body's
  // id no longer matters, and a replacement cannot rename a group.
  group.id = std::string(id);  // untrimmed, as the path gives it
  auto loaded = groups_of(snap);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  Groups groups = std::move(*loaded);
  // The iterator points into the local list and is used before that list is moved into save().
  // Assigning through it keeps the group's position.
  const auto found = find_group(groups, id);
  if (found == groups.end()) return unknown_group(id);
  *found = group;
  if (auto saved = save(sink, std::move(groups)); !saved) return std::unexpected(std::move(saved.error()));
  return group;
}

OpResult<model::HistoryGroup> delete_history_group(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id) {
  auto loaded = groups_of(snap);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  Groups groups = std::move(*loaded);
  const auto found = find_group(groups, id);
  if (found == groups.end()) return unknown_group(id);
  // The group has to be moved out first: erase() destroys the element and shifts the later ones
  // down over it. The erase goes by iterator, so the emptied id does not matter.
  model::HistoryGroup removed = std::move(*found);
  groups.erase(found);
  if (auto saved = save(sink, std::move(groups)); !saved) return std::unexpected(std::move(saved.error()));
  return removed;
}

}  // namespace steps

HistoryOpResult<model::HistoryGroup> create_history_group(const ProjectStore& store,
                                                          [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                          model::HistoryGroup group) {
  // The assertion disappears in builds with NDEBUG, where the guard is otherwise unused; hence the
  // attribute on the parameter.
  assert(write_lock && "group changes run under the project write lock");
  StoreSink sink(store);
  // The snapshot is taken here, under the lock, so the list that the step edits and the list that
  // it replaces belong to the same state of the project.
  return steps::create_history_group(*store.snapshot(), sink, std::move(group));
}

HistoryOpResult<model::HistoryGroup> update_history_group(const ProjectStore& store,
                                                          [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                          std::string_view id, model::HistoryGroup group) {
  assert(write_lock && "group changes run under the project write lock");
  StoreSink sink(store);
  return steps::update_history_group(*store.snapshot(), sink, id, std::move(group));
}

HistoryOpResult<model::HistoryGroup> delete_history_group(const ProjectStore& store,
                                                          [[maybe_unused]] const core::AsyncMutex::Guard& write_lock,
                                                          std::string_view id) {
  assert(write_lock && "group changes run under the project write lock");
  StoreSink sink(store);
  // The step returns the removed group by value, so the result does not depend on the snapshot
  // once the call is over.
  return steps::delete_history_group(*store.snapshot(), sink, id);
}

}  // namespace vexa::project
