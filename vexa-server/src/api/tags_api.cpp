#include "vexa-server/src/api/tags_api.hpp"

#include <utility>

#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/api/tags_batch_api.hpp"
#include "vexa-server/src/api/tags_table_api.hpp"
#include "vexa-server/src/net/compress.hpp"

namespace vexa::server::api {
namespace json = core::json;

void serialize_allowed_poll_intervals(json::Sink& sink, std::span<const std::uint64_t> intervals) {
  sink.key("allowed_poll_intervals_ms");
  sink.begin_array();
  for (std::uint64_t i : intervals) sink.unsigned_integer(i);
  sink.end_array();
}

std::string TagWriteResult::serialize() const { return json::to_compact(*this, core::NumberForm::kApi); }

const json::RecordOf<TagWriteResult>& json_record(std::type_identity<TagWriteResult>) {
  static const auto r = json::Record::of<TagWriteResult>(
      "TagWriteResult", {
                            json::field<&TagWriteResult::tag>("tag"),
                            json::field<&TagWriteResult::touched_screens>("touched_screens"),
                            json::field<&TagWriteResult::touched_alarms>("touched_alarms"),
                        });
  return r;
}

}  // namespace vexa::server::api

namespace vexa::server::tags_api {

Router routes(const AppState& state) {
  Router table;
  const auto list = [](AppState s, Request req) { return list_tags(std::move(s), accepts_gzip(req.headers)); };
  table.get("/tags", with_state(state, list))
      .post("/tags", with_state(state, create_tag))
      .post("/tags/sync-screens", with_state(state, [](AppState s, Request) { return sync_screen_tags(std::move(s)); }),
            api::kNoBody)
      .post("/tags/batch-create", with_state(state, api::batch_create))
      .post("/tags/batch-rename/preview", with_state(state, api::batch_rename_preview))
      .post("/tags/batch-rename", with_state(state, api::batch_rename))
      .get("/tags/export", with_state(state, api::export_tags))
      .post("/tags/import", with_state(state, api::import_tags))
      .put("/tags/{name}", with_state(state, update_tag))
      .del("/tags/{name}", with_state(state, delete_tag))
      .get("/tags/{name}/impact", with_state(state, tag_impact))
      .post("/tags/{name}/read", with_state(state, read_tag_now), api::kNoBody);
  return table;
}

}  // namespace vexa::server::tags_api
