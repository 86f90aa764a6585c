#include "vexa-server/src/update/last_update.hpp"

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-plugins/src/versions.hpp"

namespace vexa::server::update {

const core::json::RecordOf<LastUpdate>& json_record(std::type_identity<LastUpdate>) {
  namespace j = core::json;
  static const auto r = j::Record::of<LastUpdate>("LastUpdate",
                                                  {
                                                      j::required<&LastUpdate::from>("from"),
                                                      j::required<&LastUpdate::to>("to"),
                                                      j::required<&LastUpdate::at>("at"),
                                                      j::required<&LastUpdate::result>("result"),
                                                  })
                            .positional();
  return r;
}

std::optional<LastUpdate> resolve_last_update(const std::filesystem::path& updates_dir, std::string_view running) {
  core::assert_may_block();
  const auto text = core::read_file(updates_dir / kLastUpdateFile);
  if (!text) return std::nullopt;
  auto record = core::json::read_bytes<LastUpdate>(*text);
  if (!record) return std::nullopt;
  record->result = vexa::plugins::store::compare_versions(running, record->to) < 0 ? "failed" : "ok";
  return std::move(*record);
}

}  // namespace vexa::server::update
