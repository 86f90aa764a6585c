#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/line_splitter.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/session.hpp"

// The tool calls of one plug-in session, several in flight at once. A
// program whose initialize answer announces
// "capabilities":{"experimental":{"concurrentCalls":n}} is sent up to n
// requests (at most kMaxCallsInFlight) before their answers came; any other
// program one at a time, as before. The answers are told apart by their ids:
// one reader reads the program's output while a request waits and hands
// each answer to its request. A request whose limit passes is given up
// alone and its late answer skipped; a broken output (closed, unreadable,
// an over-long line) fails every request. What is no answer is handled as
// request() handles it (session.hpp). Thread-safe; shared by the session
// and its requests, so that the session may be dropped while they wait.
namespace vexa::plugins::host {

inline constexpr std::size_t kMaxCallsInFlight = 16;

// The calls a program announced in its initialize answer, within
// 1..kMaxCallsInFlight; 1 when it announced none.
std::size_t announced_calls(const core::json::Value& initialize);

class CallsInFlight : public std::enable_shared_from_this<CallsInFlight> {
 public:
  // What the session hands over: its pipes, what it has read but not used,
  // whether its output ended, its next id and the calls it may send at once.
  struct Start {
    std::shared_ptr<PluginSession::Channel> channel;
    std::string unread;
    LineSplitter splitter{kSessionLineBytes};
    bool output_ended = false;
    std::uint64_t next_id = 1;
    std::size_t at_once = 1;
  };
  explicit CallsInFlight(Start start);

  // Sends request `method` with `params` (compact JSON text, objects in key
  // order) and waits for its answer, at most `limit` when given: the result
  // as the program wrote it (the text "null" without one). Waits first for
  // one of the calls the program serves at once, unless `urgent` (a check
  // whether a busy program still answers). Errors: kPeer "插件返回错误：{}";
  // kGone "写入插件失败（进程可能已退出）：{}", "插件进程已退出（标准输出关闭）",
  // "插件返回超过 4 MB 上限，已丢弃" or a read error; kUnavailable
  // err_time_limit(). `sink` takes the lines about the output.
  asio::awaitable<core::Result<ResultText>> request(std::string method, std::string params, LogSink sink,
                                                    std::optional<std::chrono::milliseconds> limit,
                                                    bool urgent = false);

  // How many requests are sent before their answers came.
  std::size_t at_once() const { return at_once_; }

  // Whether the program still answers at all within `limit` (a "ping"; a
  // JSON-RPC error answers too), without waiting for a free call.
  asio::awaitable<bool> still_answers(LogSink sink, std::chrono::milliseconds limit);

  struct Waiter;

 private:
  asio::awaitable<core::Result<void>> write(std::string line);
  // Reads while a request waits; `self` keeps the calls alive meanwhile.
  static asio::awaitable<void> read_all(std::shared_ptr<CallsInFlight> self, LogSink sink);
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some();
  asio::awaitable<core::Result<std::optional<StreamLine>>> next_line();
  // Hands one line to its request; false when the output is to be given up.
  asio::awaitable<bool> dispatch(StreamLine line, const LogSink& sink);
  void fail_all(const core::Error& error);

  // constant after construction
  const asio::any_io_executor executor_;
  const std::shared_ptr<PluginSession::Channel> channel_;
  const std::size_t at_once_;
  core::AsyncSemaphore calls_;
  core::AsyncMutex write_lock_;
  // the reader's, one at a time
  std::unique_ptr<std::array<char, kSessionReadBytes>> buffer_;
  LineSplitter splitter_;
  std::deque<StreamLine> lines_;
  bool output_ended_ = false;
  // guarded by mutex_
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Waiter>> waiting_;
  std::uint64_t next_id_;
  bool reading_ = false;
  std::optional<core::Error> broken_;
};

}  // namespace vexa::plugins::host
