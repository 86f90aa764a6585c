/*
 * Builds the answer for one screen by deriving its description, layout and unit pictures from the
 * document, then storing the document beside them. The record function fixes the JSON names and
 * order of those four parts.
 */
#include "vexa-server/src/views/screen_detail.hpp"

#include <utility>

#include "vexa-design/src/layout.hpp"
#include "vexa-model/src/design_vocabulary.hpp"

namespace vexa::server::views {

const core::json::RecordOf<ScreenDetail>& json_record(std::type_identity<ScreenDetail>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<ScreenDetail>("ScreenDetail", {
                                                      j::required<&ScreenDetail::screen>("screen"),
                                                      j::required<&ScreenDetail::archetype_desc>("archetype_desc"),
                                                      j::required<&ScreenDetail::layout>("layout"),
                                                      j::required<&ScreenDetail::symbols>("symbols"),
                                                  });
  return r;
}

ScreenDetail screen_detail(model::Screen screen) {
  ScreenDetail detail;
  detail.archetype_desc = model::archetype_info(screen.archetype);
  detail.layout = design::layout::layout_screen(screen);
  detail.symbols = design::layout::resolve_unit_images(screen);
  // Must stay last: the three steps above read the screen, and after this move its contents are no
  // longer there to read.
  detail.screen = std::move(screen);
  return detail;
}

}  // namespace vexa::server::views
