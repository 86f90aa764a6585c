#include "vexa-server/src/clients/clipboard.hpp"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include "vexa-core/src/program_run.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::clients {

namespace {

using Clock = std::chrono::steady_clock;

void append_unit(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

// Writes all of `bytes` to the tool's pipe, giving up at `until`; the pipe
// is closed either way, so that the tool sees the end of its input.
void feed(boost::asio::io_context& io, asio::writable_pipe& pipe, const std::string& bytes, Clock::time_point until) {
  boost::asio::async_write(pipe, boost::asio::buffer(bytes), [](boost::system::error_code, std::size_t) {});
  io.run_until(until);
  boost::system::error_code ignored;
  pipe.close(ignored);
  io.restart();
  io.run();
}

}  // namespace

std::string utf16le_bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c = 0;
    std::size_t len = core::decode_utf8(utf8, pos, c);
    if (len == 0) {
      c = U'\uFFFD';
      len = 1;
    }
    pos += len;
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      append_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
      append_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      append_unit(out, static_cast<char16_t>(c));
    }
  }
  return out;
}

std::optional<ClipboardTool> find_clipboard_tool() {
#ifdef _WIN32
  return ClipboardTool{"clip", {}, true};
#else
  if (auto wl = core::find_on_path("wl-copy")) return ClipboardTool{*wl, {}, false};
  if (auto x = core::find_on_path("xclip")) return ClipboardTool{*x, {"-selection", "clipboard"}, false};
  return std::nullopt;
#endif
}

bool copy_with_tool(const ClipboardTool& tool, std::string_view text, std::chrono::milliseconds deadline) {
  const Clock::time_point until = Clock::now() + deadline;
  boost::asio::io_context io;
  core::StartOptions options;
  options.input = core::StreamMode::kPipe;
  options.output = core::StreamMode::kNull;
  options.errors = core::StreamMode::kNull;
  // wl-copy and xclip fork and end: the fork holds the selection.
  options.keep_group_after_exit = true;
  auto started = core::start_program(io.get_executor(), tool.program, tool.args, options);
  if (!started) return false;
  feed(io, *started->input, tool.utf16le ? utf16le_bytes(text) : std::string(text), until);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  auto end = started->process.wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!end || !*end) {
    started->process.kill();
    return false;
  }
  return (*end)->exit_code == 0;
}

bool copy_to_clipboard(std::string_view text, std::chrono::milliseconds deadline) {
  const auto tool = find_clipboard_tool();
  return tool && copy_with_tool(*tool, text, deadline);
}

}  // namespace vexa::server::clients
