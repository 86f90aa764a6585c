#include "vexa-plugins/src/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/answer_line.hpp"
#include "vexa-plugins/src/calls_in_flight.hpp"
#include "vexa-plugins/src/session_channel.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

core::Error gone(std::string message) { return core::Error(std::move(message), core::ErrorKind::kGone); }

core::Error from_io(const boost::system::error_code& ec) { return core::Error(ec.message(), core::ErrorKind::kGone); }

// Every object of `v`, at every depth, with its members in key order.
void sort_objects(json::Value& v) {
  if (v.kind() == json::Kind::kArray) {
    for (json::Value& e : v.as_array()) sort_objects(e);
  } else if (v.kind() == json::Kind::kObject) {
    json::Object& o = v.as_object();
    if (!o.is_sorted_unique()) o.sort_unique();
    for (json::Member& m : o) sort_objects(m.value);
  }
}

json::Value refusal_of(json::Value id) {
  json::Object error;
  error.insert_or_assign("code", -32601);
  error.insert_or_assign("message", "Orvanta 暂不支持插件反向请求");
  json::Object answer;
  answer.insert_or_assign("error", std::move(error));
  answer.insert_or_assign("id", std::move(id));
  answer.insert_or_assign("jsonrpc", "2.0");
  return answer;
}

json::Value request_of(std::uint64_t id, std::string method, json::Value params) {
  json::Object request;
  request.insert_or_assign("id", id);
  request.insert_or_assign("jsonrpc", "2.0");
  request.insert_or_assign("method", std::move(method));
  request.insert_or_assign("params", std::move(params));
  return request;
}

json::Value initialize_params(std::string app_version) {
  json::Object client;
  client.insert_or_assign("name", "orvanta");
  client.insert_or_assign("version", std::move(app_version));
  json::Object params;
  params.insert_or_assign("capabilities", json::Object());
  params.insert_or_assign("clientInfo", std::move(client));
  params.insert_or_assign("protocolVersion", kProtocolVersion);
  return params;
}

json::Value initialized_notification() {
  json::Object note;
  note.insert_or_assign("jsonrpc", "2.0");
  note.insert_or_assign("method", "notifications/initialized");
  return note;
}

// Writes what the pipe takes of `bytes` now, without waiting for room: the
// count written (0 when it is full), or none with errno set. The pipe is
// made non-blocking first, as the pipe's own waits make it anyway, unless
// `nonblocking` tells that it was; it is set once it is.
std::optional<std::size_t> write_at_once(asio::writable_pipe& input, std::string_view bytes, bool& nonblocking) {
  const int fd = input.native_handle();
  if (!nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)) return std::nullopt;
    nonblocking = true;
  }
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::nullopt;
  }
}

// The task against a timer, the first to end cancelling the other. The
// timer's wait is an operation of the group itself rather than a coroutine
// of its own, which saves that coroutine's start and end.
template <typename T>
asio::awaitable<core::Result<T>> race(std::chrono::milliseconds limit, asio::awaitable<core::Result<T>> task) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(task), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto [order, thrown, outcome, waited] =
      co_await std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (thrown) std::rethrow_exception(thrown);
    co_return std::move(outcome);
  }
  co_return core::fail(err_time_limit(limit));
}

}  // namespace

using Clock = std::chrono::steady_clock;

namespace {

using Channel = PluginSession::Channel;

void wait_limit(const std::shared_ptr<Channel>& channel);

// The end of a wait of the limit's timer; takes the channel's lock.
void on_limit_timer(const std::shared_ptr<Channel>& c, std::uint64_t generation) {
  std::lock_guard lock(c->mutex);
  if (generation != c->generation) return;
  c->waiting = false;
  if (c->until == Clock::time_point::max()) return;
  if (Clock::now() < c->until) {
    c->timer.expires_at(c->until);
    wait_limit(c);
    return;
  }
  c->passed = true;
  c->until = Clock::time_point::max();
  boost::system::error_code ignored;
  c->output.cancel(ignored);
}

// Under the channel's lock.
void wait_limit(const std::shared_ptr<Channel>& c) {
  c->waiting = true;
  const std::uint64_t generation = ++c->generation;
  c->timer.async_wait([c, generation](const boost::system::error_code&) { on_limit_timer(c, generation); });
}

}  // namespace

PluginSession::ChannelHold& PluginSession::ChannelHold::operator=(ChannelHold&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PluginSession::ChannelHold::~ChannelHold() { close(); }

void PluginSession::ChannelHold::close() noexcept {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->until = Clock::time_point::max();
  ++channel_->generation;
  channel_->timer.cancel();
  boost::system::error_code ignored;
  channel_->output.close(ignored);
  channel_->input.close(ignored);
}

PluginSession::PluginSession(PluginProgram program)
    : process_(std::move(program.process)),
      channel_(std::make_shared<Channel>(std::move(program.input), std::move(program.output))),
      buffer_(std::make_unique<std::array<char, kSessionReadBytes>>()) {}

asio::writable_pipe& PluginSession::input() { return (*channel_).input; }

void PluginSession::set_limit(std::chrono::milliseconds limit) {
  limit_ = Limit{limit, Clock::now() + limit};
  Channel& c = *channel_;
  std::lock_guard lock(c.mutex);
  c.until = limit_->until;
  c.passed = false;
  // A later limit is picked up when the timer fires; only an earlier one
  // needs the timer moved.
  if (!c.waiting || c.until < c.timer.expiry()) {
    c.timer.expires_at(c.until);
    wait_limit(channel_.shared());
  }
}

bool PluginSession::clear_limit() {
  limit_.reset();
  Channel& c = *channel_;
  std::lock_guard lock(c.mutex);
  c.until = Clock::time_point::max();
  return std::exchange(c.passed, false);
}

bool PluginSession::limit_passed() const {
  Channel& c = *channel_;
  std::lock_guard lock(c.mutex);
  return c.passed;
}

void PluginSession::note_limit_passed() {
  Channel& c = *channel_;
  std::lock_guard lock(c.mutex);
  c.passed = true;
}

asio::awaitable<core::Result<std::optional<StreamLine>>> PluginSession::read_line() {
  for (;;) {
    if (begin_ == end_) {
      if (output_ended_) co_return splitter_.finish();
      auto [ec, n] = co_await read_some();
      begin_ = 0;
      end_ = n;
      if (n == 0 && ec == asio::error::eof) output_ended_ = true;
      if (n == 0 && ec && !output_ended_) co_return core::fail(from_io(ec));
      continue;
    }
    const std::string_view available(buffer_->data() + begin_, end_ - begin_);
    const std::size_t feed = available.find('\n');
    if (feed == std::string_view::npos) {
      splitter_.feed(available, [](StreamLine&&) {});
      begin_ = end_;
      continue;
    }
    std::optional<StreamLine> line;
    splitter_.feed(available.substr(0, feed + 1), [&line](StreamLine&& l) { line = std::move(l); });
    begin_ += feed + 1;
    co_return line;
  }
}

std::vector<StreamLine> PluginSession::take_waiting_lines() {
  std::vector<StreamLine> out;
  const auto keep = [&out](StreamLine&& l) { out.push_back(std::move(l)); };
  if (begin_ != end_) {
    splitter_.feed(std::string_view(buffer_->data() + begin_, end_ - begin_), keep);
    begin_ = end_;
  }
  Channel& c = *channel_;
  const int fd = c.output.native_handle();
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking, as the pipe's own waits make it anyway.
  if (output_ended_ || flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
    if (output_ended_) {
      if (auto last = splitter_.finish()) out.push_back(std::move(*last));
    }
    return out;
  }
  // Bounded: a descendant that keeps writing cannot hold the caller.
  for (std::size_t taken = 0; taken < kSessionLineBytes;) {
    const ssize_t n = ::read(fd, buffer_->data(), buffer_->size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) {
        output_ended_ = true;
        if (auto last = splitter_.finish()) out.push_back(std::move(*last));
      }
      break;
    }
    splitter_.feed(std::string_view(buffer_->data(), static_cast<std::size_t>(n)), keep);
    taken += static_cast<std::size_t>(n);
  }
  return out;
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> PluginSession::read_some() {
  Channel& c = *channel_;
  if (!limit_) {
    auto [ec, n] = co_await c.output.async_read_some(asio::buffer(*buffer_), kAsTuple);
    co_return std::make_pair(ec, n);
  }
  // Started under the lock: a limit that passed before is seen here, one
  // that passes later cancels the read it finds.
  auto start = [&c, buffer = asio::buffer(*buffer_)](auto handler) {
    std::lock_guard lock(c.mutex);
    c.output.async_read_some(buffer, std::move(handler));
    if (c.passed) {
      boost::system::error_code ignored;
      c.output.cancel(ignored);
    }
  };
  auto [ec, n] =
      co_await asio::async_initiate<decltype(kAsTuple), void(boost::system::error_code, std::size_t)>(start, kAsTuple);
  if (ec == asio::error::operation_aborted && limit_passed()) ec = asio::error::timed_out;
  co_return std::make_pair(ec, n);
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> PluginSession::write_rest(std::string bytes) {
  // The bytes live in this coroutine's frame until the write ends.
  Channel& c = *channel_;
  if (!limit_) {
    auto [ec, n] = co_await asio::async_write(c.input, asio::buffer(bytes), kAsTuple);
    co_return std::make_pair(ec, n);
  }
  if (limit_passed()) co_return std::make_pair(boost::system::error_code(asio::error::timed_out), std::size_t{0});
  // A pipe too full for the line is rare: this wait has a timer of its own.
  asio::steady_timer timer(c.input.get_executor(), limit_->until);
  auto group = asio::experimental::make_parallel_group(asio::async_write(c.input, asio::buffer(bytes), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto [order, ec, n, waited] =
      co_await std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A timer that ended by a cancellation from outside cancelled the write too.
  if (order[0] == 1 && !waited) {
    note_limit_passed();
    co_return std::make_pair(boost::system::error_code(asio::error::timed_out), std::size_t{0});
  }
  co_return std::make_pair(ec, n);
}

std::optional<std::size_t> PluginSession::write_now(std::string_view bytes) {
  return write_at_once(input(), bytes, input_nonblocking_);
}

namespace {

// `value` as one compact line with its objects in key order.
std::string line_of(json::Value value) {
  std::string line = sorted_text(std::move(value));
  line += '\n';
  return line;
}

// `line` to the session's input, within the session's limit.
asio::awaitable<core::Result<void>> send_text(PluginSession& session, std::string line) {
  const std::optional<std::size_t> sent = session.write_now(line);
  if (!sent) co_return core::fail(from_io(boost::system::error_code(errno, boost::system::system_category())));
  if (*sent == line.size()) co_return core::Result<void>();
  std::string rest = line.substr(*sent);
  const std::size_t left = rest.size();
  auto [waited, n] = co_await session.write_rest(std::move(rest));
  if (waited) co_return core::fail(from_io(waited));
  if (n < left) co_return core::fail(gone("write zero"));
  co_return core::Result<void>();
}

// write_line() to the session's input, within the session's limit.
asio::awaitable<core::Result<void>> send_line(PluginSession& session, json::Value value) {
  co_return co_await send_text(session, line_of(std::move(value)));
}

asio::awaitable<core::Result<json::Value>> logged_paced(LogSink sink, std::string line) {
  co_await sink.log_paced(std::move(line));
  co_return json::Value();
}

// LogSink::log_paced() within the session's limit; false when it passed.
asio::awaitable<bool> log_within(PluginSession& session, const LogSink& sink, std::string line) {
  if (!session.limit()) {
    co_await sink.log_paced(std::move(line));
    co_return true;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(session.limit()->until - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero() || session.limit_passed()) {
    session.note_limit_passed();
    co_return false;
  }
  const core::Result<json::Value> logged = co_await race(left, logged_paced(sink, std::move(line)));
  if (!logged) session.note_limit_passed();
  co_return logged.has_value();
}

}  // namespace

asio::awaitable<core::Result<void>> write_line(asio::writable_pipe& input, json::Value value) {
  const std::string line = line_of(std::move(value));
  // A line that the pipe takes at once is written without a wait, whose
  // completion would cost a wake-up of another I/O thread; what is left
  // waits for room.
  bool nonblocking = false;
  const std::optional<std::size_t> sent = write_at_once(input, line, nonblocking);
  if (!sent) co_return core::fail(from_io(boost::system::error_code(errno, boost::system::system_category())));
  if (*sent == line.size()) co_return core::Result<void>();
  const std::string_view rest = std::string_view(line).substr(*sent);
  auto [waited, n] = co_await asio::async_write(input, asio::buffer(rest), kAsTuple);
  if (waited) co_return core::fail(from_io(waited));
  if (n < rest.size()) co_return core::fail(gone("write zero"));
  co_return core::Result<void>();
}

namespace {

// The answer to request `id` once its line is read: the line (made valid
// UTF-8), where its result lies, or the program's error.
struct Answer {
  std::string line;
  std::optional<LineSpan> result;
};

// Reads until the answer to request `id`; see request().
asio::awaitable<core::Result<Answer>> read_answer(PluginSession& session, std::uint64_t id, const LogSink& sink) {
  for (;;) {
    auto read = co_await session.read_line();
    if (!read) co_return core::fail(std::move(read.error()));
    if (!*read) co_return core::fail(gone("插件进程已退出（标准输出关闭）"));
    StreamLine& line = **read;
    if (line.too_long) {
      sink.log(fmt::format("[本体] 丢弃一条超长输出（{} 字节，上限 {}）", line.size, kSessionLineBytes));
      co_return core::fail(gone(fmt::format("插件返回超过 {} MB 上限，已丢弃", kSessionLineBytes >> 20)));
    }
    // Most lines are valid UTF-8 and need no copy.
    std::string bytes = core::is_valid_utf8(line.bytes) ? std::move(line.bytes) : core::to_utf8_lossy(line.bytes);
    const std::string_view trimmed = core::trim_unicode(bytes);
    if (trimmed.empty()) continue;
    LineReading reading = read_answer_line(trimmed, id);
    switch (reading.role) {
      case LineRole::kNotJson:
        // Waits while the log is behind, so that a program that floods its
        // output waits on a full pipe instead of filling the server.
        if (!co_await log_within(session, sink, fmt::format("[stdout 非协议输出] {}", trimmed))) {
          co_return core::fail(err_time_limit(session.limit()->limit));
        }
        continue;
      case LineRole::kSkip: continue;
      case LineRole::kProgramRequest:
        // The program's request is refused; a failed refusal shows at the next read.
        co_await send_line(session, refusal_of(std::move(reading.their_id)));
        continue;
      case LineRole::kAnswer: {
        if (reading.error) {
          co_return core::fail(fmt::format("插件返回错误：{}", *reading.error), core::ErrorKind::kPeer);
        }
        Answer answer;
        if (reading.result) {
          answer.result = LineSpan{reading.result->at + static_cast<std::size_t>(trimmed.data() - bytes.data()),
                                   reading.result->size};
        }
        answer.line = std::move(bytes);
        co_return answer;
      }
    }
  }
}

// What the program wrote before the failed write found it gone, logged as
// read_answer() logs text that is no protocol; over-long lines are told.
void log_waiting_output(PluginSession& session, const LogSink& sink) {
  for (StreamLine& line : session.take_waiting_lines()) {
    if (line.too_long) {
      sink.log(fmt::format("[本体] 丢弃一条超长输出（{} 字节，上限 {}）", line.size, kSessionLineBytes));
      continue;
    }
    const std::string bytes = core::to_utf8_lossy(line.bytes);
    const std::string_view trimmed = core::trim_unicode(bytes);
    if (!trimmed.empty() && read_answer_line(trimmed, 0).role == LineRole::kNotJson) {
      sink.log(fmt::format("[stdout 非协议输出] {}", trimmed));
    }
  }
}

core::Result<void> written_or_gone(PluginSession& session, const LogSink& sink, const core::Result<void>& written) {
  if (written) return {};
  log_waiting_output(session, sink);
  return core::fail(gone(fmt::format("写入插件失败（进程可能已退出）：{}", written.error().message())));
}

}  // namespace

asio::awaitable<core::Result<json::Value>> request(PluginSession& session, std::string method, json::Value params,
                                                   LogSink sink) {
  const std::uint64_t id = session.take_id();
  auto written =
      written_or_gone(session, sink, co_await send_line(session, request_of(id, std::move(method), std::move(params))));
  if (!written) co_return core::fail(std::move(written.error()));
  auto answer = co_await read_answer(session, id, sink);
  if (!answer) co_return core::fail(std::move(answer.error()));
  if (!answer->result) co_return json::Value();
  const ResultText result{std::move(answer->line), answer->result->at, answer->result->size};
  co_return value_of(result);
}

std::string sorted_text(json::Value value) {
  sort_objects(value);
  std::string text;
  text.reserve(128);
  json::TextWriter writer(text);
  writer.value(value);
  return text;
}

std::string_view ResultText::text() const { return std::string_view(line).substr(at, size); }

json::Value value_of(const ResultText& result) {
  // The line was read with every check of a parse already.
  auto v = json::parse_value(result.text());
  return v ? std::move(*v) : json::Value();
}

std::string request_line(std::uint64_t id, std::string_view method, std::string_view params) {
  std::string line;
  line.reserve(params.size() + method.size() + 64);
  line += "{\"id\":";
  line += std::to_string(id);
  line += ",\"jsonrpc\":\"2.0\",\"method\":";
  json::TextWriter(line).string(method);
  line += ",\"params\":";
  line += params;
  line += "}\n";
  return line;
}

asio::awaitable<core::Result<ResultText>> request_text(PluginSession& session, std::string method, std::string params,
                                                       LogSink sink) {
  const std::uint64_t id = session.take_id();
  auto written = written_or_gone(session, sink, co_await send_text(session, request_line(id, method, params)));
  if (!written) co_return core::fail(std::move(written.error()));
  auto answer = co_await read_answer(session, id, sink);
  if (!answer) co_return core::fail(std::move(answer.error()));
  // An answer without a result reads as null.
  ResultText out{"null", 0, 4};
  if (answer->result) out = ResultText{std::move(answer->line), answer->result->at, answer->result->size};
  co_return out;
}

asio::awaitable<core::Result<Handshake>> handshake(PluginSession& session, std::string app_version, LogSink sink) {
  auto initialized = co_await request(session, "initialize", initialize_params(std::move(app_version)), sink);
  if (!initialized) co_return core::fail(std::move(initialized.error()));
  session.set_calls_at_once(announced_calls(*initialized));
  if (auto note = co_await write_line(session.input(), initialized_notification()); !note) {
    log_waiting_output(session, sink);
    co_return core::fail(std::move(note.error()));
  }
  Handshake out;
  out.initialize = std::move(*initialized);
  std::optional<std::string> cursor;
  for (int page = 0; page < kToolPages; ++page) {
    json::Object params;
    if (cursor) params.insert_or_assign("cursor", *cursor);
    auto listed = co_await request(session, "tools/list", json::Value(std::move(params)), sink);
    if (!listed) co_return core::fail(std::move(listed.error()));
    const json::Value* tools = listed->find("tools");
    if (tools != nullptr && tools->kind() == json::Kind::kArray) {
      for (const json::Value& tool : tools->as_array()) out.tools.push_back(tool);
    }
    const json::Value* next = listed->find("nextCursor");
    if (next == nullptr || next->kind() != json::Kind::kString) break;
    cursor = next->as_string();
  }
  co_return out;
}

core::Error err_time_limit(std::chrono::milliseconds limit) {
  return core::Error(fmt::format("插件没有在 {} 毫秒内应答", limit.count()), core::ErrorKind::kUnavailable);
}

asio::awaitable<core::Result<json::Value>> request_within(PluginSession& session, std::string method,
                                                          json::Value params, LogSink sink,
                                                          std::chrono::milliseconds limit) {
  session.set_limit(limit);
  core::Result<json::Value> answer = co_await request(session, std::move(method), std::move(params), std::move(sink));
  const bool passed = session.clear_limit();
  if (passed) co_return core::fail(err_time_limit(limit));
  co_return answer;
}

asio::awaitable<core::Result<ResultText>> request_text_within(PluginSession& session, std::string method,
                                                              std::string params, LogSink sink,
                                                              std::chrono::milliseconds limit) {
  session.set_limit(limit);
  core::Result<ResultText> answer =
      co_await request_text(session, std::move(method), std::move(params), std::move(sink));
  const bool passed = session.clear_limit();
  if (passed) co_return core::fail(err_time_limit(limit));
  co_return answer;
}

asio::awaitable<core::Result<json::Value>> within(std::chrono::milliseconds limit,
                                                  asio::awaitable<core::Result<json::Value>> task) {
  co_return co_await race(limit, std::move(task));
}

asio::awaitable<core::Result<Handshake>> within(std::chrono::milliseconds limit,
                                                asio::awaitable<core::Result<Handshake>> task) {
  co_return co_await race(limit, std::move(task));
}

}  // namespace vexa::plugins::host
