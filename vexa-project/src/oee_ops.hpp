#pragma once

#include <cstdint>
#include <type_traits>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_store.hpp"

// The changes of the OEE settings in oee.json. The caller holds the project
// write lock, whose guard it passes, for the whole call; a refused or failed
// call has written nothing. The runtime is neither reloaded nor woken: its
// next collection cycle (and the next report) reads the file. Both calls
// block on file I/O: run them off the I/O threads.
namespace vexa::project {

// Replaces the whole settings by `config`, cleaned first
// (history::normalize_oee_config) and checked against the names of the tag
// table (history::validate_oee_config; an unreadable table checks no signal
// tag). A rejected config is kInvalid with every problem as details; a
// file that cannot be written is kInternal with the store's message.
// Returns the settings as saved.
OpResult<model::OeeProjectConfig> replace_oee_config(const ProjectStore& store,
                                                     const core::AsyncMutex::Guard& write_lock,
                                                     model::OeeProjectConfig config);

struct OeeSeedResult {
  std::uint64_t added = 0;  // equipments appended
  std::uint64_t total = 0;  // equipments configured afterwards
};

// {"added": n, "total": m}
const core::json::RecordOf<OeeSeedResult>& json_record(std::type_identity<OeeSeedResult>);

// Appends an equipment for every unit of every screen that no configured
// equipment covers (history::seed_equipments_from_screens) and saves the
// settings, unvalidated, when there is one; with none nothing is written.
// Screens or settings that cannot be read, or a file that cannot be
// written: kInternal with the store's message.
OpResult<OeeSeedResult> seed_oee_equipments(const ProjectStore& store, const core::AsyncMutex::Guard& write_lock);

}  // namespace vexa::project
