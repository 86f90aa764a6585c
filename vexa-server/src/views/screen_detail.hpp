#pragma once

#include <map>
#include <string>
#include <type_traits>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/layout_model.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-model/src/screen.hpp"

// One process screen with everything its page draws, as the screen page and
// the screen tools answer it. Pure; any thread.
namespace vexa::server::views {

// Written with its members in this order. The screen page's answer adds the
// screen's live frame as the last member `snapshot`.
struct ScreenDetail {
  model::Screen screen;
  std::string archetype_desc;  // empty for an archetype word outside the table
  design::layout::ScreenLayout layout;
  std::map<std::string, design::layout::UnitImage> symbols;  // by unit id
};

const core::json::RecordOf<ScreenDetail>& json_record(std::type_identity<ScreenDetail>);

// The detail of `screen`: its layout, unit pictures and archetype text,
// computed from the document alone.
ScreenDetail screen_detail(model::Screen screen);

}  // namespace vexa::server::views
