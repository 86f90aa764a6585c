/*
 * Builds numbered copies of a template tag and either returns the whole batch or refuses it with
 * the problems found. For each index, a copy maker multiplies the steps by the index and adds the
 * results to the last digit run of the name, description and address. The finished copy then goes
 * through field validation, a clash check against the table and a clash check within the batch. A
 * copy that fails is dropped but the loop goes on, so one refusal can report several copies.
 */
#include "vexa-tags/src/batch_create.hpp"

#include <charconv>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::tags::batch {
namespace {

// Bytes of multi-byte UTF-8 characters fail this test, so numbering cannot cut into one.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a digit run; 0 when it does not fit the signed 64-bit range.
std::int64_t run_value(std::string_view run) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  return ec == std::errc{} && end == run.data() + run.size() ? value : 0;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// One copy of the template, or the messages that stop it.
class CopyMaker {
 public:
  // Keeps a reference to the request and views into its strings, so the request must outlive the
  // maker and stay unchanged.
  explicit CopyMaker(const BatchCreateRequest& request)
      : request_(request),
        name_(core::trim_unicode(request.template_def.name)),
        desc_(core::trim_unicode(request.template_def.desc)),
        address_(core::trim_unicode(request.template_def.address)) {}

  // Copy number `i` (0-based); appends to `messages` what prevents it.
  std::optional<model::TagDef> make(std::uint64_t i, std::vector<std::string>& messages) const {
    const std::size_t before = messages.size();
    model::TagDef copy = request_.template_def;
    const auto index = static_cast<std::int64_t>(i);
    // Index 0 gives a step of 0, so the first copy keeps the template's numbers; with a step of 5,
    // the fourth copy (index 3) gets 15 added.
    const std::optional<std::int64_t> name_step = checked_mul(index, request_.name_step);
    const std::optional<std::int64_t> address_step = checked_mul(index, request_.address_step);
    // Only the name may gain a suffix; a description or address without digits repeats in the
    // copies without a number.
    number(copy.name, name_, name_step, true, i, "变量名", messages);
    if (i >= 1 && !desc_.empty()) number(copy.desc, desc_, name_step, false, i, "描述", messages);
    if (!address_.empty()) number(copy.address, address_, address_step, false, i, "地址", messages);
    if (messages.size() != before) return std::nullopt;
    return copy;
  }

 private:
  static void number(std::string& out, std::string_view text, std::optional<std::int64_t> step, bool append,
                     std::uint64_t i, std::string_view what, std::vector<std::string>& messages) {
    // An overflowed step and a sum out of range end in the same message, and `out` then keeps its
    // old text.
    std::optional<std::string> numbered = step ? next_numbered_name(text, *step, append) : std::nullopt;
    if (!numbered) {
      messages.push_back(fmt::format("第 {} 条{}的编号超出可表示范围", i + 1, what));
      return;
    }
    out = std::move(*numbered);
  }

  const BatchCreateRequest& request_;
  std::string_view name_;
  std::string_view desc_;
  std::string_view address_;
};

// `problems` must not be empty; the error is built from its front before the list is moved away.
BatchRefusal refusal(std::vector<std::string> problems) {
  core::Error error(problems.front(), core::ErrorKind::kInvalid);
  return BatchRefusal{std::move(error), std::move(problems)};
}

}  // namespace

const core::json::RecordOf<BatchCreateRequest>& json_record(std::type_identity<BatchCreateRequest>) {
  static const auto r = core::json::Record::of<BatchCreateRequest>(
      "BatchCreateRequest", {
                                core::json::required<&BatchCreateRequest::template_def>("template"),
                                core::json::required<&BatchCreateRequest::count>("count"),
                                core::json::field<&BatchCreateRequest::name_step>("name_step"),
                                core::json::field<&BatchCreateRequest::address_step>("address_step"),
                            });
  return r;
}

std::optional<std::string> next_numbered_name(std::string_view text, std::int64_t step, bool append_when_no_digits) {
  if (step == 0) return std::string(text);
  // Text after the digits is skipped: in Tag09_A the run is 09, with begin 3 and end 5, and a step
  // of 1 gives Tag10_A.
  std::size_t end = text.size();
  while (end > 0 && !is_digit(text[end - 1])) --end;
  if (end == 0) {
    if (!append_when_no_digits) return std::string(text);
    // step + 1 below would overflow.
    if (step == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return fmt::format("{}_{}", text, step + 1);
  }
  std::size_t begin = end - 1;
  while (begin > 0 && is_digit(text[begin - 1])) --begin;
  const std::size_t width = end - begin;
  if (width > kMaxNumberDigits) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(run_value(text.substr(begin, width)), step, &sum)) return std::nullopt;
  // A negative sum is clamped, then padded to the run's length: 05 with step -10 gives -5, then 0,
  // then 00.
  const std::string digits = std::to_string(sum < 0 ? 0 : sum);
  std::string out(text.substr(0, begin));
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
  out.append(text.substr(end));
  return out;
}

std::expected<std::vector<model::TagDef>, BatchRefusal> batch_create(const BatchCreateRequest& request,
                                                                     std::span<const model::TagDef> tags) {
  std::vector<std::string> messages;
  if (request.count < 1 || request.count > kMaxBatchCreate) {
    messages.emplace_back("批量生成数量需在 1..=100 之间");
    return std::unexpected(refusal(std::move(messages)));
  }
  std::unordered_set<std::string_view> table;
  for (const model::TagDef& t : tags) table.insert(t.name);
  // Owns its strings, as the copies are moved into `out`; `table` can hold views because `tags`
  // stays unchanged during the call.
  std::unordered_set<std::string> made;
  std::vector<model::TagDef> out;
  const CopyMaker maker(request);
  for (std::uint64_t i = 0; i < request.count; ++i) {
    std::optional<model::TagDef> copy = maker.make(i, messages);
    if (!copy) continue;
    std::vector<std::string> problems = table_io::validate_tag_def(*copy);
    if (!problems.empty()) {
      messages.insert(messages.end(), std::make_move_iterator(problems.begin()),
                      std::make_move_iterator(problems.end()));
      continue;
    }
    if (table.contains(copy->name)) {
      messages.push_back(fmt::format("第 {} 条变量名 '{}' 与现有点表重名", i + 1, copy->name));
      continue;
    }
    // A negative step can end here: Tag01 with step -1 gives Tag01, Tag00 and Tag00, so the third
    // copy is a repeat.
    if (!made.insert(copy->name).second) {
      messages.push_back(fmt::format("第 {} 条变量名 '{}' 在本批次内重复", i + 1, copy->name));
      continue;
    }
    out.push_back(std::move(*copy));
  }
  // One message is enough to discard the copies already made.
  if (!messages.empty()) return std::unexpected(refusal(std::move(messages)));
  return out;
}

}  // namespace vexa::tags::batch
