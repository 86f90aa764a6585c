#pragma once

#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/change.hpp"

// The answer of a screen write that went through, as the screen tools and
// the screen routes both give it. Pure; any thread.
namespace vexa::server::views {

// {"backup","geometry","id","ok","path","synced_tags","title","topology"}:
// `backup` the snapshot taken before the save (null without one), `ok` true.
core::json::Object screen_written_object(const project::ScreenWritten& written);

}  // namespace vexa::server::views
