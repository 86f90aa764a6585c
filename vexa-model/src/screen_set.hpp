#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>

#include "vexa-model/src/screen.hpp"

namespace vexa::model {

// A read-only view of screen documents, over plain documents or over the
// shared ones a project snapshot holds, so that checks read the snapshot's
// screens without copying them. It owns nothing: the documents must outlive
// it, as a function argument's do. Iterates `const Screen&` in order. Cheap
// to copy; any thread.
class ScreenSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Screen;
    using difference_type = std::ptrdiff_t;
    using pointer = const Screen*;
    using reference = const Screen&;

    Iterator() = default;
    Iterator(const Screen* plain, const std::shared_ptr<const Screen>* shared, std::size_t at)
        : plain_(plain), shared_(shared), at_(at) {}
    reference operator*() const { return shared_ ? *shared_[at_] : plain_[at_]; }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    const Screen* plain_ = nullptr;
    const std::shared_ptr<const Screen>* shared_ = nullptr;  // set for a view of shared documents
    std::size_t at_ = 0;
  };

  ScreenSet() = default;
  // Anything that is a contiguous sequence of documents (a vector, an
  // array, a span) or of shared documents.
  template <typename R>
  requires std::convertible_to<const R&, std::span<const Screen>> ScreenSet(const R& screens)
      : plain_(screens) {}  // NOLINT: implicit by design
  template <typename R>
  requires std::convertible_to<const R&, std::span<const std::shared_ptr<const Screen>>> ScreenSet(const R& screens)
      : shared_(screens), is_shared_(true) {}  // NOLINT: implicit by design

  std::size_t size() const { return is_shared_ ? shared_.size() : plain_.size(); }
  bool empty() const { return size() == 0; }
  // The i-th document; i < size().
  const Screen& operator[](std::size_t i) const { return is_shared_ ? *shared_[i] : plain_[i]; }
  Iterator begin() const { return Iterator(plain_.data(), is_shared_ ? shared_.data() : nullptr, 0); }
  Iterator end() const { return Iterator(plain_.data(), is_shared_ ? shared_.data() : nullptr, size()); }

 private:
  std::span<const Screen> plain_;
  std::span<const std::shared_ptr<const Screen>> shared_;
  bool is_shared_ = false;
};

}  // namespace vexa::model
