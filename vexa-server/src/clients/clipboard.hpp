#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Putting a text on the clipboard of the desktop the server runs on, through
// the desktop's own command-line tool fed on its standard input.
namespace vexa::server::clients {

// How long a clipboard tool may take before it and its process group are
// killed: a tool that waits for a display that never answers must not hold
// the request.
inline constexpr std::chrono::milliseconds kClipboardDeadline{5000};

// `utf8` as UTF-16 little-endian without a byte-order mark, code points
// beyond U+FFFF as surrogate pairs; an ill-formed byte becomes U+FFFD. Pure.
std::string utf16le_bytes(std::string_view utf8);

// A clipboard tool: the program, its arguments, and whether it reads
// UTF-16LE (Windows' clip) rather than UTF-8.
struct ClipboardTool {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool utf16le = false;
};

// The desktop's clipboard tool: on Windows clip (UTF-16LE); elsewhere
// wl-copy, else `xclip -selection clipboard`, the first found on PATH
// (core::find_on_path). None when there is neither. Blocks on the file
// system.
std::optional<ClipboardTool> find_clipboard_tool();

// Starts `tool` (no shell) with its standard input a pipe and its output
// and error on /dev/null, writes `text` in the tool's encoding, closes the
// pipe and waits for the tool's end. True when it ended with exit code 0
// within `deadline` of its start; false when it could not be started, ended
// otherwise, or ran past the deadline, whereupon its process group is
// killed. Write errors are not reported apart (the exit code tells); the
// process must ignore SIGPIPE (the server does). Blocks the calling thread:
// call it from the blocking pool.
bool copy_with_tool(const ClipboardTool& tool, std::string_view text,
                    std::chrono::milliseconds deadline = kClipboardDeadline);

// copy_with_tool with find_clipboard_tool(); false without a tool.
bool copy_to_clipboard(std::string_view text, std::chrono::milliseconds deadline = kClipboardDeadline);

}  // namespace vexa::server::clients
