// Lines of a program's output: the limit counted without "\n", over-long
// lines counted but not kept, lines split across reads, and the last line.

#include "vexa-plugins/src/line_splitter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::plugins::host {
namespace {

StreamLine kept(std::string bytes) {
  const std::size_t size = bytes.size();
  return StreamLine{std::move(bytes), size, false};
}
StreamLine dropped(std::size_t size) { return StreamLine{"", size, true}; }

// Every line that feeding `reads` in turn and then finishing gives.
std::vector<StreamLine> split(std::size_t limit, const std::vector<std::string>& reads) {
  LineSplitter splitter(limit);
  std::vector<StreamLine> out;
  for (const std::string& r : reads) splitter.feed(r, [&](StreamLine&& l) { out.push_back(std::move(l)); });
  if (auto last = splitter.finish()) out.push_back(std::move(*last));
  return out;
}

TEST(LineSplitterTest, SplitsAtLineFeedsWithinTheLimit) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<StreamLine> lines;
  } cases[] = {
      {"lines in one read", {"ab\ncd\n"}, {kept("ab"), kept("cd")}},
      {"a line across reads", {"a", "b", "c\nd", "\n"}, {kept("abc"), kept("d")}},
      {"empty lines count", {"\n\nx\n"}, {kept(""), kept(""), kept("x")}},
      {"a carriage return stays", {"a\r\n"}, {kept("a\r")}},
      {"a last line without a line feed", {"a\nlast"}, {kept("a"), kept("last")}},
      {"nothing after the last line feed", {"a\n"}, {kept("a")}},
      {"nothing at all", {}, {}},
      {"exactly the limit", {"12345678\n"}, {kept("12345678")}},
      {"one byte over the limit", {"123456789\nnext\n"}, {dropped(9), kept("next")}},
      {"over the limit across reads", {"12345", "67890", "12\n"}, {dropped(12)}},
      {"an over-long last line", {"1234567890"}, {dropped(10)}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(8, c.reads), c.lines) << c.name;
}

}  // namespace
}  // namespace vexa::plugins::host
