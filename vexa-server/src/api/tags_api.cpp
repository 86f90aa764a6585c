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

namespace vexa::server::api {

net::Router tags_routes(const net::AppState& state) {
  net::Router table;
  const auto list = [](net::AppState s, net::Request req) {
    return list_tags(std::move(s), net::accepts_gzip(req.headers));
  };
  table.get("/tags", net::with_state(state, list))
      .post("/tags", net::with_state(state, create_tag))
      .post("/tags/sync-screens",
            net::with_state(state, [](net::AppState s, net::Request) { return sync_screen_tags(std::move(s)); }),
            kNoBody)
      .post("/tags/batch-create", net::with_state(state, batch_create))
      .post("/tags/batch-rename/preview", net::with_state(state, batch_rename_preview))
      .post("/tags/batch-rename", net::with_state(state, batch_rename))
      .get("/tags/export", net::with_state(state, export_tags))
      .post("/tags/import", net::with_state(state, import_tags))
      .put("/tags/{name}", net::with_state(state, update_tag))
      .del("/tags/{name}", net::with_state(state, delete_tag))
      .get("/tags/{name}/impact", net::with_state(state, tag_impact))
      .post("/tags/{name}/read", net::with_state(state, read_tag_now), kNoBody);
  return table;
}

}  // namespace vexa::server::api
