#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/point_value.hpp"
#include "vexa-model/src/tag_value.hpp"

// Reading named tags now, outside the collection cycle: strictly a read,
// nothing is written to a device. Good samples refresh the live cache.
namespace vexa::collect {

// The outcome of reading one tag. As JSON: members in declared order,
// absent optional members left out.
struct TagReadResult {
  std::string tag;                                            // the requested name, trimmed
  std::string channel_id = {};                                // empty for tags that are not read from a device
  std::optional<model::PointValue> raw_value = std::nullopt;  // as delivered; only when good
  std::optional<model::PointValue> value = std::nullopt;      // after scale, offset, decimals; only when good
  model::Quality quality = model::Quality::kNotInited;
  std::string updated_at;        // "%H:%M:%S" of the value, else of the start of the read
  std::uint64_t latency_ms = 0;  // the channel read's duration; 0 without a read
  std::optional<std::string> error = std::nullopt;
  // False when the name is no tag of the table; not part of the JSON form.
  bool is_tag = true;

  friend bool operator==(const TagReadResult&, const TagReadResult&) = default;
};

const core::json::RecordOf<TagReadResult>& json_record(std::type_identity<TagReadResult>);

namespace runtime {

// Reads `names` once, now. Names are trimmed, blank ones skipped; the answer
// has one result per distinct name, at its first place in the request.
// Internal, calculated and system tags of the tag table, and the runtime's
// own System_* tags, are answered from the current computed values; the other tags are read on their channel (the
// default channel when the tag names none that exists), each channel once,
// in channel id order, bypassing its back-off. A name that is no tag of the
// table is neither read nor kept: its result has quality not_exist, the error
// "找不到变量：{name}" and is_tag false. A simulation channel answers what
// the simulation shows (not_inited where it shows nothing) and stores nothing.
// An unreadable tag table counts as empty. Never fails as a whole: channel
// failures become each name's quality and error. Holds no lock across a
// read; takes the collect-state lock to store one channel's good samples.
asio::awaitable<std::vector<TagReadResult>> read_tags_on_demand(std::shared_ptr<Runtime> rt,
                                                                std::vector<std::string> names);

}  // namespace runtime
}  // namespace vexa::collect
