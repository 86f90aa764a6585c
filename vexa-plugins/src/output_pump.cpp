#include "vexa-plugins/src/output_pump.hpp"

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/line_splitter.hpp"

namespace vexa::plugins::host {

namespace {

using LineText = std::function<std::string(const StreamLine&)>;

// Reads `stream` to its end; the lines of each read reach the sink together,
// and the next read waits until they are written.
asio::awaitable<void> pump(asio::readable_pipe stream, LogSink sink, LineText text) {
  LineSplitter splitter(kPumpLineBytes);
  std::array<char, kPumpReadBytes> buffer;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    std::vector<std::string> lines;
    splitter.feed(std::string_view(buffer.data(), n), [&](StreamLine&& line) { lines.push_back(text(line)); });
    if (ec) {
      if (std::optional<StreamLine> last = splitter.finish()) lines.push_back(text(*last));
    }
    if (!lines.empty()) co_await sink.log_lines(std::move(lines));
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> pump_stderr(asio::readable_pipe stream, LogSink sink) {
  LineText text = [](const StreamLine& line) {
    if (line.too_long) return fmt::format("[stderr 超长一行 {} 字节，已略]", line.size);
    return core::to_utf8_lossy(line.bytes);
  };
  co_await pump(std::move(stream), std::move(sink), std::move(text));
}

asio::awaitable<void> pump_service_output(asio::readable_pipe stream, std::string label, LogSink sink) {
  LineText text = [label](const StreamLine& line) {
    if (line.too_long) return fmt::format("[{}] 超长一行 {} 字节，已略", label, line.size);
    return fmt::format("[{}] {}", label, core::to_utf8_lossy(line.bytes));
  };
  co_await pump(std::move(stream), std::move(sink), std::move(text));
}

}  // namespace vexa::plugins::host
