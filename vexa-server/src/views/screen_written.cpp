/*
 * Flattens the result of a finished screen write into one JSON object, drawing on the saved file,
 * the written screen and the checks that came with it.
 */
#include "vexa-server/src/views/screen_written.hpp"

#include "vexa-design/src/topology.hpp"

namespace vexa::server::views {

core::json::Object screen_written_object(const project::ScreenWritten& w) {
  namespace j = core::json;
  const project::SavedScreen& saved = w.saved;
  j::Object o;
  // The path is dereferenced only when present; without a backup the key is still written, with a
  // default-constructed value.
  o.insert_or_assign("backup", saved.backup_path() ? j::Value(saved.backup_path()->string()) : j::Value());
  o.insert_or_assign("geometry", w.geometry.to_value());
  o.insert_or_assign("id", w.screen.id);
  o.insert_or_assign("ok", true);
  o.insert_or_assign("path", saved.path.string());
  o.insert_or_assign("synced_tags", w.synced_tags);
  o.insert_or_assign("title", w.screen.title);
  o.insert_or_assign("topology", j::to_value(w.topology));
  return o;
}

}  // namespace vexa::server::views
