#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_source.hpp"

namespace vexa::core::json {

// The reader of a tree that was parsed earlier: a parsed JSON value
// (Form::kValue; keys met in the object's order, which is ascending) or
// buffered content (Form::kContent; keys met in the order the tree keeps,
// repeats included). Errors carry no position. `root` must outlive the
// reader; one thread at a time.
class TreeReader final : public Source {
 public:
  TreeReader(const Value& root, Form form, const ReadOptions& options = {});

  ReadResult<Shape> peek() override;
  ReadResult<Scalar> scalar() override;
  Status enter_array() override;
  ReadResult<bool> next_element() override;
  Status leave_array() override;
  Status enter_object() override;
  ReadResult<std::optional<std::string_view>> next_key() override;
  Status member_value() override;
  Status leave_object() override;
  Status skip() override;
  ReadResult<Value> value() override;
  ReadResult<Value> content() override;
  ReadResult<std::size_t> word(std::span<const std::string_view> words) override;
  ReadResult<std::size_t> tag(std::string_view key, std::span<const std::string_view> words) override;
  ReadError error(std::string message) override;
  ReadError invalid_type(std::string_view expected) override;
  using Source::invalid_type;
  void place(ReadError&) override {}
  std::size_t size_hint() const override;

 private:
  struct Frame {
    const Value* node;
    std::size_t next;
  };
  const Value& take();

  const Value* current_;  // the value read next; null once taken
  std::vector<Frame> frames_;
};

}  // namespace vexa::core::json
