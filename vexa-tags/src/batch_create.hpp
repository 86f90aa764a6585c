#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/tag_def.hpp"

// Batch create: up to 100 numbered copies of one template tag. Pure
// functions; any thread.
namespace vexa::tags::batch {

inline constexpr std::uint64_t kMaxBatchCreate = 100;
// The longest digit run that numbering rewrites; a longer one is refused.
inline constexpr std::size_t kMaxNumberDigits = 65535;

// The body of a batch create: the template (required), how many copies (1 to
// 100, required) and the number added per copy to the name and description
// and to the address.
struct BatchCreateRequest {
  model::TagDef template_def;
  std::uint64_t count = 0;
  std::int64_t name_step = 1;
  std::int64_t address_step = 1;

  friend bool operator==(const BatchCreateRequest&, const BatchCreateRequest&) = default;
};

// Keys "template", "count", "name_step", "address_step".
const core::json::RecordOf<BatchCreateRequest>& json_record(std::type_identity<BatchCreateRequest>);

// `text` with `step` added to its last run of ASCII digits (which need not
// end the text), zero-filled to the run's length and never below 0: Tag09
// +1 is Tag10, Tag99 +1 is Tag100. A run whose value exceeds the signed
// 64-bit range reads as 0. Without digits: `text` "_" (step + 1) when
// `append_when_no_digits` (Pump +1 is Pump_2), else `text`. A step of 0
// returns `text`. None when the sum leaves the signed 64-bit range or the
// run is longer than kMaxNumberDigits.
std::optional<std::string> next_numbered_name(std::string_view text, std::int64_t step, bool append_when_no_digits);

// The new tags of `request`, copy by copy (names from the trimmed template
// name, descriptions from the second copy on, addresses from the trimmed
// address, each numbered by its step times the copy's index), each checked by
// table_io::validate_tag_def and against `tags` and the batch for its name.
// A refused batch: every message of every copy in the order found (not
// empty), and `error`, the invalid-input error whose message is the first.
struct BatchRefusal {
  core::Error error;
  std::vector<std::string> problems;
};

// Either every new tag, or the refusal; never a part of the batch.
std::expected<std::vector<model::TagDef>, BatchRefusal> batch_create(const BatchCreateRequest& request,
                                                                     std::span<const model::TagDef> tags);

}  // namespace vexa::tags::batch
