#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Splitting a program's output stream into lines of bounded length. Plain
// state, one reader at a time.
namespace vexa::plugins::host {

// One line read from a stream, without its "\n". A line longer than the
// limit keeps no bytes, only its length.
struct StreamLine {
  std::string bytes;     // empty when too_long
  std::size_t size = 0;  // the line's length in bytes
  bool too_long = false;

  friend bool operator==(const StreamLine&, const StreamLine&) = default;
};

// Collects the bytes of a stream into lines of at most `limit` bytes ("\n"
// not counted). Bytes past the limit are not kept: the rest of such a line
// is only counted.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t limit) : limit_(limit) {}

  // Feeds `bytes`; calls `on_line(StreamLine&&)` for every line they end.
  template <typename F>
  void feed(std::string_view bytes, F&& on_line) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      add(bytes.substr(0, end));
      if (end == std::string_view::npos) return;
      on_line(take());
      bytes.remove_prefix(end + 1);
    }
  }

  // At the end of the stream: the last line when it holds a byte but no "\n".
  std::optional<StreamLine> finish();

 private:
  void add(std::string_view part);
  StreamLine take();

  std::size_t limit_;
  StreamLine current_;
};

}  // namespace vexa::plugins::host
