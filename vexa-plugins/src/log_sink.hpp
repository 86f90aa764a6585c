#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// The per-plug-in log `<data>/logs/plugins/<id>.log` and the sink through
// which a plug-in's output and the host's lines about it reach that log, or,
// for a trial run, a bounded list in memory.
namespace vexa::plugins::host {

// A log larger than this (strictly) is moved to `<id>.log.1` before the next line.
inline constexpr std::uintmax_t kLogRotateBytes = 2'097'152;
// The longest message of one line, in characters (Unicode scalar values).
inline constexpr std::size_t kLogMessageChars = 4000;
// What a memory sink keeps: the first lines, each cut to its first characters.
inline constexpr std::size_t kMemoryLogLines = 400;
inline constexpr std::size_t kMemoryLogLineChars = 2000;
// The most message bytes a file sink keeps queued toward its file. What a
// program prints can outrun the file; past this the sink drops or waits.
inline constexpr std::size_t kLogQueueBytes = 1'048'576;

// Appends one line to `<paths.logs>/<id>.log`: the local time
// "%Y-%m-%d %H:%M:%S", a blank, the first kLogMessageChars characters of
// `message` with every "\r" and "\n" as a blank, and "\n". Creates the log
// folder; first moves a log over kLogRotateBytes to `<id>.log.1` (replacing
// it). The size check, the move and the append of one id happen under one
// lock, so two writers never rotate twice in a row. Never fails: a line
// that cannot be written is dropped. Blocks on the file system; call it
// from the blocking pool.
void append_log(const store::PluginPaths& paths, std::string_view id, std::string_view message);

// Where lines about one plug-in go. Copies share the destination; a copy is
// handed to every task that writes. Any thread.
//
// A file sink never holds more than kLogQueueBytes of lines (each cut to
// kLogMessageChars first) that its lane has not written yet. A line that
// finds the queue full is dropped by log() and counted: once the lane gets
// to it, the line "[本体] 已略去 {n} 行" tells how many were lost. Writers
// that a plug-in drives use log_paced() or log_lines(), which wait for the
// file instead, so that the plug-in is slowed and nothing is lost.
class LogSink {
 public:
  // The file kind, which appends through append_log() on `lane`, one
  // line after another in the order they were logged; the caller never
  // touches the file. `lane` is a serial lane of the blocking pool.
  LogSink(store::PluginPaths paths, std::string id, core::BlockingPool lane);

  // An empty memory sink: it keeps the first kMemoryLogLines lines, each
  // cut to kMemoryLogLineChars characters, and drops the rest.
  static LogSink memory();

  // Writes one line and returns at once (a file sink queues it, or drops
  // and counts it when its queue is full).
  void log(std::string line) const;

  // Writes one line like log(), except that a file sink whose queue is full
  // resumes only once the queue ahead of it and this line are written.
  asio::awaitable<void> log_paced(std::string line) const;

  // Writes lines in order and resumes when they are written, so that a
  // writer that floods the sink goes at the pace of the file.
  asio::awaitable<void> log_lines(std::vector<std::string> lines) const;

  // A copy of the lines a memory sink holds; empty for a file sink.
  std::vector<std::string> lines() const;

 private:
  struct File;
  struct Memory;
  LogSink() = default;

  std::shared_ptr<File> file_;
  std::shared_ptr<Memory> memory_;
};

// The file sink of plug-in `id`, writing on a new serial lane of `pool`.
LogSink log_sink_for(const store::PluginPaths& paths, std::string id, const core::BlockingPool& pool);

}  // namespace vexa::plugins::host
