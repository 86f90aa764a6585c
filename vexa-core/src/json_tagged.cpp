/*
 * Resolves which alternative of a tagged variant the input names and checks a declaration for
 * mistakes. Both readers return an index into the word list, which the typed layer uses to pick
 * that alternative's reader. The array reader consumes the word and leaves the array open on
 * success, while the object reader delegates the lookup to the source.
 */
#include "vexa-core/src/json_tagged.hpp"

#include <fmt/format.h>

namespace vexa::core::json {

Tagged::Tagged(std::string_view name, std::string_view tag_key, std::vector<std::string_view> words)
    : name_(name),
      tag_key_(tag_key),
      words_(std::move(words)),
      expecting_("internally tagged enum " + std::string(name)) {}

ReadResult<std::size_t> Tagged::read_array_tag(Source& src) const {
  if (auto st = src.enter_array(); !st) return std::unexpected(std::move(st.error()));
  auto more = src.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) {
    // Closed before the error is built, so a failure to close is reported instead of the missing
    // field.
    if (auto st = src.leave_array(); !st) return std::unexpected(std::move(st.error()));
    ReadError e = src.error(missing_field(tag_key_));
    e.key = tag_key_;
    return std::unexpected(std::move(e));
  }
  auto shape = src.peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  ReadResult<std::size_t> index = std::unexpected(ReadError{});
  if (*shape == Shape::kString) {
    auto word = src.scalar();
    if (!word) return std::unexpected(std::move(word.error()));
    index = word_index(src, word->str, words_);
  } else {
    index = std::unexpected(src.invalid_type("variant identifier"));
  }
  if (!index) {
    // The word is element 0 of the array, so its errors get index 0 in their path.
    src.place(index.error());
    index.error().prepend_index(0);
  }
  return index;
}

ReadResult<std::size_t> Tagged::read_tag(Source& src) const {
  auto shape = src.peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape != Shape::kObject) return std::unexpected(src.invalid_type(expecting_));
  return src.tag(tag_key_, words_);
}

std::vector<std::string> Tagged::faults(std::span<const Record* const> alternatives) const {
  std::vector<std::string> out;
  const auto fault = [&](std::string text) { out.push_back(fmt::format("tagged enum {} {}", name_, text)); };
  if (tag_key_.empty()) fault("has an empty tag key");
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i].empty()) fault(fmt::format("has an empty word for alternative {}", i));
    // Compares each word with the earlier ones, so a word given three times yields three faults:
    // pairs (0,1), (0,2) and (1,2).
    for (std::size_t j = 0; j < i; ++j) {
      if (words_[j] == words_[i]) fault(fmt::format("gives the word `{}` twice", words_[i]));
    }
  }
  for (const Record* r : alternatives) {
    if (r->find(tag_key_) >= 0) fault(fmt::format("tags with `{}`, a member of {}", tag_key_, r->name()));
  }
  return out;
}

}  // namespace vexa::core::json
