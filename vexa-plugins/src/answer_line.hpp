#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

// What one line of a program's output is to a request waiting for its
// answer, read in one pass without building the values the line holds.
// Plain functions, any thread.
namespace vexa::plugins::host {

enum class LineRole {
  kNotJson,         // the line is no JSON text
  kSkip,            // JSON, but neither a request of the program nor the answer
  kProgramRequest,  // an object with an "id" and a "method"
  kAnswer,          // an object whose "id" is the awaited one, a plain non-negative integer
};

// Where a member's value lies in the line.
struct LineSpan {
  std::size_t at = 0;
  std::size_t size = 0;
};

struct LineReading {
  LineRole role = LineRole::kNotJson;
  // kProgramRequest: the program's request id.
  core::json::Value their_id;
  // kAnswer with an "error": the error's "message" when it is text, else
  // "未知错误".
  std::optional<std::string> error;
  // kAnswer without an "error": its "result", none when it has none.
  std::optional<LineSpan> result;
};

// Reads `line` as the JSON value it holds, as parsing it would: a repeated
// member counts by its last value ("1" and 1.0 are no id of `id`).
LineReading read_answer_line(std::string_view line, std::uint64_t id);

}  // namespace vexa::plugins::host
