/*
 * Builds up one line across any number of parts, dropping its bytes once it exceeds the limit.
 */
#include "vexa-plugins/src/line_splitter.hpp"

#include <utility>

namespace vexa::plugins::host {

void LineSplitter::add(std::string_view part) {
  // Counted before the limit test: with limit 4, "abc" then "de" gives size 5 and no bytes.
  current_.size += part.size();
  if (current_.too_long) return;
  if (current_.size > limit_) {
    current_.too_long = true;
    current_.bytes.clear();
    current_.bytes.shrink_to_fit();
    return;
  }
  current_.bytes.append(part);
}

StreamLine LineSplitter::take() { return std::exchange(current_, StreamLine{}); }

std::optional<StreamLine> LineSplitter::finish() {
  if (current_.size == 0) return std::nullopt;
  return take();
}

}  // namespace vexa::plugins::host
