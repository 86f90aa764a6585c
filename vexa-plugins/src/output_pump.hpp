#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/readable_pipe.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-plugins/src/log_sink.hpp"

// The tasks that copy a child program's output streams into its plug-in's
// log, line by line, for as long as the streams are open, so that a program
// never stalls on a full pipe. Each runs as a task of its own on the I/O
// threads; the file work happens on the sink's lane.
namespace vexa::plugins::host {

// The longest line kept, in bytes ("\n" not counted); and the read size.
inline constexpr std::size_t kPumpLineBytes = 16'384;
inline constexpr std::size_t kPumpReadBytes = 8192;

// Copies the standard error of a plug-in program: each line as it is (invalid
// UTF-8 as U+FFFD, a "\r" kept), an over-long line as
// "[stderr 超长一行 {} 字节，已略]" with its length; a last line without
// "\n" counts. Ends, quietly, at the end of the stream or a read error.
asio::awaitable<void> pump_stderr(asio::readable_pipe stream, LogSink sink);

// The same for one output stream of a background service, each line as
// "[{label}] {line}", an over-long one as "[{label}] 超长一行 {} 字节，已略".
asio::awaitable<void> pump_service_output(asio::readable_pipe stream, std::string label, LogSink sink);

}  // namespace vexa::plugins::host
