#pragma once

#include <memory>
#include <span>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"

// Live data for request handlers: what the runtime holds, with one collection
// pass first when a screen has not been collected since the server started.
namespace vexa::collect::runtime {

// The screen's latest frame; without one, a cycle over this screen alone
// (not scheduled) builds and stores it. Never fails.
asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, model::Screen screen);
// The same over a shared screen document (one of a project snapshot), not
// copied.
asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, std::shared_ptr<const model::Screen> screen);

// The current values of `tags` (update_derived_tags, no extra samples),
// after one full pass when a listed screen has no frame yet. An unreadable
// screen list runs no pass. Never fails.
asio::awaitable<model::TagValueMap> current_tag_values(std::shared_ptr<Runtime> rt, std::vector<model::TagDef> tags);

}  // namespace vexa::collect::runtime
