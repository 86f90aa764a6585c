#include "vexa-plugins/src/answer_line.hpp"

#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

// The members of the message that decide its role, each the last of its key.
struct Envelope {
  std::optional<LineSpan> id;
  bool method = false;
  std::optional<LineSpan> error;
  std::optional<LineSpan> result;
};

// Walks the top-level object with every check of a parse; false when the
// line is no JSON.
bool read_envelope(json::Reader& r, Envelope& out) {
  if (!r.enter_object()) return false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return false;
    if (!*key) break;
    std::optional<LineSpan>* span = nullptr;
    const std::string_view k = **key;
    if (k == "id") span = &out.id;
    else if (k == "error") span = &out.error;
    else if (k == "result") span = &out.result;
    else if (k == "method") out.method = true;
    if (!r.member_value() || !r.peek()) return false;
    const std::size_t at = r.offset();
    if (!r.check()) return false;
    if (span != nullptr) *span = LineSpan{at, r.offset() - at};
  }
  return r.leave_object() && r.finish();
}

// The value of a member that the walk checked already.
json::Value value_at(std::string_view line, const LineSpan& span) {
  auto v = json::parse_value(line.substr(span.at, span.size));
  return v ? std::move(*v) : json::Value();
}

}  // namespace

LineReading read_answer_line(std::string_view line, std::uint64_t id) {
  LineReading out;
  json::Reader r(line, json::Form::kText);
  const auto shape = r.peek();
  if (!shape) return out;
  if (*shape != json::Shape::kObject) {
    if (r.check() && r.finish()) out.role = LineRole::kSkip;
    return out;
  }
  Envelope envelope;
  if (!read_envelope(r, envelope)) return out;
  out.role = LineRole::kSkip;
  if (!envelope.id) return out;
  json::Value their_id = value_at(line, *envelope.id);
  if (envelope.method) {
    out.role = LineRole::kProgramRequest;
    out.their_id = std::move(their_id);
    return out;
  }
  if (their_id.kind() != json::Kind::kUnsigned || their_id.as_unsigned() != id) return out;
  out.role = LineRole::kAnswer;
  if (envelope.error) {
    const json::Value error = value_at(line, *envelope.error);
    const json::Value* message = error.find("message");
    out.error =
        message != nullptr && message->kind() == json::Kind::kString ? message->as_string() : std::string("未知错误");
    return out;
  }
  out.result = envelope.result;
  return out;
}

}  // namespace vexa::plugins::host
