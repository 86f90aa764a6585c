#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/writable_pipe.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-plugins/src/line_splitter.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/spawn.hpp"

// The MCP conversation with a running plug-in program: JSON-RPC 2.0, one
// compact JSON value a line, host to program on its standard input and
// program to host on its standard output. The host drives it: it sends one
// request and reads until that request's answer, answering or skipping what
// comes before it; what the program writes between requests waits in the
// pipe for the next one. After the handshake the tool calls take the
// conversation over (calls_in_flight.hpp), several at once where the
// program announces it.
//
// Failures of a request, by kind: kPeer, the program answered with a
// JSON-RPC error (the session stays usable); kGone, the session is broken
// (the program's output closed, a write failed, an over-long line, a read
// error) and should be dropped; kUnavailable, the limit of within() passed.
namespace vexa::plugins::host {

// The longest line read from standard output ("\n" not counted); the read size.
inline constexpr std::size_t kSessionLineBytes = 4'194'304;
inline constexpr std::size_t kSessionReadBytes = 65536;
// How many tools/list pages one handshake asks for at most.
inline constexpr int kToolPages = 10;
// The protocol version that initialize offers.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";

class CallsInFlight;

// A running plug-in program and the state of its conversation. Its pipes
// are bound to the executor the program was started with; one task at a
// time uses a session (the plug-in's session slot serialises them), until
// calls() hands the conversation over to the tool calls. Dropping a
// session closes its pipes.
class PluginSession {
 public:
  explicit PluginSession(PluginProgram program);

  // How many requests the program serves at once, as its initialize answer
  // announced it (handshake()); 1 when it did not.
  std::size_t calls_at_once() const { return calls_at_once_; }
  void set_calls_at_once(std::size_t calls) { calls_at_once_ = calls; }
  // The conversation of the tool calls after the handshake, made on the
  // first use with what the session has read and the ids it has taken; from
  // then on the session's own requests are not used. Defined in
  // calls_in_flight.cpp.
  std::shared_ptr<CallsInFlight> calls();
  // The conversation calls() made, or null.
  const std::shared_ptr<CallsInFlight>& calls_made() const { return calls_; }

  core::ChildProcess& process() { return process_; }
  asio::writable_pipe& input();
  // The id the next request takes; 1 in a new session.
  std::uint64_t next_id() const { return next_id_; }

  // Takes the next request id.
  std::uint64_t take_id() { return next_id_++; }
  // Reads one line of standard output within kSessionLineBytes. Results:
  // the line; none at the end of output before any byte of a line; or the
  // read error (kGone). A last line without "\n" counts.
  asio::awaitable<core::Result<std::optional<StreamLine>>> read_line();

  // The lines the program has written and that wait in the pipe now, read
  // without waiting (at most kSessionLineBytes of them); at the end of the
  // output also a last line without "\n". For a request whose write found
  // the program gone: what it printed before it ended is still told.
  std::vector<StreamLine> take_waiting_lines();

  // The time limit of the request in progress (request_within()): each wait
  // of the session ends when it passes, as a wait that failed, and the
  // limit is noted as passed.
  struct Limit {
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point until;
  };
  const std::optional<Limit>& limit() const { return limit_; }
  // Sets the limit of the request that begins now; clear_limit() ends it
  // and answers whether it passed meanwhile.
  void set_limit(std::chrono::milliseconds limit);
  bool clear_limit();
  // Whether the limit passed; note_limit_passed() records that it did.
  bool limit_passed() const;
  void note_limit_passed();
  // Waits for room in the pipe and writes `bytes` there, within the limit:
  // the error code of the write (timed_out when the limit passed) and the
  // count written.
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> write_rest(std::string bytes);
  // Writes what the input pipe takes of `bytes` now, without waiting for
  // room: the count written, or none with errno set.
  std::optional<std::size_t> write_now(std::string_view bytes);

  // The pipes and the limit's timer, shared with the timer's wait, which
  // may run on any I/O thread. Defined in session.cpp.
  struct Channel;

 private:
  // The session's hold on its channel: a channel let go (the session
  // dropped, or assigned over) is closed at once, so its pipes never wait
  // for a timer that is still pending.
  class ChannelHold {
   public:
    explicit ChannelHold(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    ChannelHold(ChannelHold&&) noexcept = default;
    ChannelHold& operator=(ChannelHold&& other) noexcept;
    ~ChannelHold();
    Channel& operator*() const { return *channel_; }
    const std::shared_ptr<Channel>& shared() const { return channel_; }

   private:
    void close() noexcept;
    std::shared_ptr<Channel> channel_;
  };

  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some();

  core::ChildProcess process_;
  ChannelHold channel_;
  std::unique_ptr<std::array<char, kSessionReadBytes>> buffer_;
  std::size_t begin_ = 0;  // the unread bytes of buffer_ are [begin_, end_)
  std::size_t end_ = 0;
  bool output_ended_ = false;
  bool input_nonblocking_ = false;  // the input pipe was made non-blocking
  LineSplitter splitter_{kSessionLineBytes};
  std::uint64_t next_id_ = 1;
  std::optional<Limit> limit_;
  std::size_t calls_at_once_ = 1;
  std::shared_ptr<CallsInFlight> calls_;
};

// What a handshake learnt: initialize's result as the program sent it, and
// the tool objects of every tools/list page, in order.
struct Handshake {
  core::json::Value initialize;
  std::vector<core::json::Value> tools;
};

// Writes `value` as one compact line (objects with their members in key
// order) to `input`. Error (kGone): the write's system error, "write zero"
// when the pipe took no bytes.
asio::awaitable<core::Result<void>> write_line(asio::writable_pipe& input, core::json::Value value);

// Sends one request and waits for its answer: the answer's "result" (null
// when it has none). Lines on the way: blank ones are skipped; text that is
// no JSON goes to `sink` as "[stdout 非协议输出] {line}" (log_paced(): while
// the log is behind, the program's output is not read); requests of the
// program get the -32601 error answer; anything else that is not the answer
// (other ids, "1", 1.0, notifications, arrays, numbers) is skipped. Errors:
//   kGone  "写入插件失败（进程可能已退出）：{error}", "插件进程已退出（标准输出关闭）",
//          "插件返回超过 4 MB 上限，已丢弃" (after the line
//          "[本体] 丢弃一条超长输出（{n} 字节，上限 4194304）" to `sink`), a read error;
//   kPeer  "插件返回错误：{message}" ("未知错误" without a text message).
// No time limit of its own (see within()); a request abandoned half-way
// leaves the stream in an unknown place, so its session must be dropped.
// Runs on the I/O threads.
asio::awaitable<core::Result<core::json::Value>> request(PluginSession& session, std::string method,
                                                         core::json::Value params, LogSink sink);

// An answer's "result" as the program wrote it: the answer's line (made
// valid UTF-8) and where the result's JSON text lies in it, checked as a
// parse checks it; for an answer without a result, the text "null".
struct ResultText {
  std::string line;
  std::size_t at = 0;
  std::size_t size = 0;

  std::string_view text() const;
};

// The result's value, as request() answers it.
core::json::Value value_of(const ResultText& result);

// `value` as compact JSON text with the members of its objects in key order,
// as write_line() writes it (without the line feed).
std::string sorted_text(core::json::Value value);

// The line of request `id` whose params are `params`, compact JSON text with
// its objects in key order: the line that request() writes for them.
std::string request_line(std::uint64_t id, std::string_view method, std::string_view params);

// request() with its params written already (as for request_line()) and
// the result as the program wrote it, which is not parsed.
asio::awaitable<core::Result<ResultText>> request_text(PluginSession& session, std::string method, std::string params,
                                                       LogSink sink);

// initialize (with `app_version` as the client's version), the
// notifications/initialized notification, then tools/list page by page while
// a page names a text "nextCursor", at most kToolPages pages. The first
// failing request's error ends it; a failed notification gives the bare
// write error (kGone).
asio::awaitable<core::Result<Handshake>> handshake(PluginSession& session, std::string app_version, LogSink sink);

// The error of a limit that passed (kUnavailable).
core::Error err_time_limit(std::chrono::milliseconds limit);

// request() for at most `limit`, as within(limit, request(...)) answers it:
// when the limit passes first, the request ends at its current wait with
// err_time_limit(), and the session must be dropped. The limit is kept by
// one timer of the session that outlives its requests: a request moves it
// only when its limit ends before the timer's, and a timer that fires
// before the limit of the request in progress waits again, so calls in a
// row arm and cancel no timer each.
asio::awaitable<core::Result<core::json::Value>> request_within(PluginSession& session, std::string method,
                                                                core::json::Value params, LogSink sink,
                                                                std::chrono::milliseconds limit);

// request_text() as request_within() limits request().
asio::awaitable<core::Result<ResultText>> request_text_within(PluginSession& session, std::string method,
                                                              std::string params, LogSink sink,
                                                              std::chrono::milliseconds limit);

// Runs `task` for at most `limit`; when it passes first the task is
// cancelled at its current wait and the result is err_time_limit(), and the
// session it used must be dropped.
asio::awaitable<core::Result<core::json::Value>> within(std::chrono::milliseconds limit,
                                                        asio::awaitable<core::Result<core::json::Value>> task);
asio::awaitable<core::Result<Handshake>> within(std::chrono::milliseconds limit,
                                                asio::awaitable<core::Result<Handshake>> task);

}  // namespace vexa::plugins::host
