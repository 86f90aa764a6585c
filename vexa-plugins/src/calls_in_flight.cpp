#include "vexa-plugins/src/calls_in_flight.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "vexa-core/src/channel.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/answer_line.hpp"
#include "vexa-plugins/src/session_channel.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

core::Error gone(std::string message) { return core::Error(std::move(message), core::ErrorKind::kGone); }

core::Error from_io(const boost::system::error_code& ec) {
  // The session was dropped while its requests waited: its pipes are closed.
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
    return gone("插件进程已退出（标准输出关闭）");
  }
  return gone(ec.message());
}

// The "id" of an object line when it is a plain non-negative integer (the
// last one when it repeats); read_answer_line() then says whether the line
// is that request's answer.
std::optional<std::uint64_t> line_id(std::string_view line) {
  json::Reader reader(line, json::Form::kText);
  if (!reader.enter_object()) return std::nullopt;
  std::optional<std::uint64_t> id;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::nullopt;
    if (!*key) return id;
    const bool is_id = **key == "id";
    if (!reader.member_value()) return std::nullopt;
    if (is_id) {
      auto shape = reader.peek();
      if (!shape) return std::nullopt;
      if (*shape == json::Shape::kNumber) {
        auto number = reader.scalar();
        if (!number) return std::nullopt;
        id = number->kind == json::Kind::kUnsigned ? std::optional<std::uint64_t>(number->u) : std::nullopt;
        continue;
      }
      id.reset();
    }
    if (!reader.skip()) return std::nullopt;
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

// The task against a timer; the first to end cancels the other.
asio::awaitable<core::Result<void>> write_within(std::chrono::milliseconds limit,
                                                 asio::awaitable<core::Result<void>> task) {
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

std::size_t announced_calls(const json::Value& initialize) {
  const json::Value* capabilities = initialize.find("capabilities");
  const json::Value* experimental = capabilities == nullptr ? nullptr : capabilities->find("experimental");
  const json::Value* calls = experimental == nullptr ? nullptr : experimental->find("concurrentCalls");
  if (calls == nullptr || calls->kind() != json::Kind::kUnsigned) return 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(calls->as_unsigned(), 1, kMaxCallsInFlight));
}

struct CallsInFlight::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : bell(executor, 1) {}
  core::ConcurrentChannel<void(boost::system::error_code)> bell;
  std::optional<core::Result<ResultText>> outcome;  // guarded by CallsInFlight::mutex_
};

std::shared_ptr<CallsInFlight> PluginSession::calls() {
  if (calls_) return calls_;
  CallsInFlight::Start start;
  start.channel = channel_.shared();
  start.unread.assign(buffer_->data() + begin_, end_ - begin_);
  begin_ = end_;
  start.splitter = std::move(splitter_);
  start.output_ended = output_ended_;
  start.next_id = next_id_;
  start.at_once = calls_at_once_;
  calls_ = std::make_shared<CallsInFlight>(std::move(start));
  return calls_;
}

CallsInFlight::CallsInFlight(Start start)
    : executor_(start.channel->output.get_executor()),
      channel_(std::move(start.channel)),
      at_once_(std::max<std::size_t>(start.at_once, 1)),
      calls_(executor_, at_once_),
      write_lock_(executor_),
      buffer_(std::make_unique<std::array<char, kSessionReadBytes>>()),
      splitter_(std::move(start.splitter)),
      output_ended_(start.output_ended),
      next_id_(start.next_id) {
  splitter_.feed(start.unread, [this](StreamLine&& line) { lines_.push_back(std::move(line)); });
}

asio::awaitable<core::Result<ResultText>> CallsInFlight::request(std::string method, std::string params, LogSink sink,
                                                                 std::optional<std::chrono::milliseconds> limit,
                                                                 bool urgent) {
  std::optional<core::AsyncSemaphore::Permit> permit;
  if (!urgent) {
    core::AsyncSemaphore::Permit taken = co_await calls_.acquire();
    permit = std::move(taken);
  }
  const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds::zero());
  auto waiter = std::make_shared<Waiter>(executor_);
  std::uint64_t id = 0;
  bool start_reading = false;
  std::optional<core::Error> broken;
  {
    std::lock_guard lock(mutex_);
    broken = broken_;
    if (!broken) {
      id = next_id_++;
      waiting_.emplace(id, waiter);
      start_reading = !std::exchange(reading_, true);
    }
  }
  if (broken) co_return std::unexpected(std::move(*broken));
  if (start_reading) asio::co_spawn(executor_, read_all(shared_from_this(), sink), asio::detached);

  std::string line = request_line(id, method, params);
  core::Result<void> written;
  if (limit) {
    written = co_await write_within(*limit, write(std::move(line)));
  } else {
    written = co_await write(std::move(line));
  }
  if (!written) {
    // A line written in part leaves the program's input torn.
    const bool timed_out = written.error().kind() == core::ErrorKind::kUnavailable;
    core::Error error = timed_out ? written.error()
                                  : gone(fmt::format("写入插件失败（进程可能已退出）：{}", written.error().message()));
    fail_all(gone(fmt::format("写入插件失败（进程可能已退出）：{}", written.error().message())));
    co_return std::unexpected(std::move(error));
  }

  if (limit) {
    asio::steady_timer timer(executor_, until);
    co_await asio::experimental::make_parallel_group(waiter->bell.async_receive(asio::deferred),
                                                     timer.async_wait(asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  } else {
    co_await waiter->bell.async_receive(kAsTuple);
  }
  std::optional<core::Result<ResultText>> outcome;
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
    outcome = std::move(waiter->outcome);
  }
  if (outcome) co_return std::move(*outcome);
  co_return core::fail(err_time_limit(*limit));
}

asio::awaitable<bool> CallsInFlight::still_answers(LogSink sink, std::chrono::milliseconds limit) {
  const core::Result<ResultText> answer = co_await request("ping", "{}", std::move(sink), limit, true);
  co_return answer || answer.error().kind() == core::ErrorKind::kPeer;
}

asio::awaitable<core::Result<void>> CallsInFlight::write(std::string line) {
  const core::AsyncMutex::Guard guard = co_await write_lock_.lock();
  auto [ec, n] = co_await asio::async_write(channel_->input, asio::buffer(line), kAsTuple);
  if (ec) co_return core::fail(from_io(ec));
  if (n < line.size()) co_return core::fail(gone("write zero"));
  co_return core::Result<void>();
}

asio::awaitable<void> CallsInFlight::read_all(std::shared_ptr<CallsInFlight> self, LogSink sink) {
  for (;;) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->waiting_.empty()) {
        self->reading_ = false;
        co_return;
      }
    }
    auto line = co_await self->next_line();
    if (!line) {
      self->fail_all(line.error());
      co_return;
    }
    if (!*line) {
      self->fail_all(gone("插件进程已退出（标准输出关闭）"));
      co_return;
    }
    if (!co_await self->dispatch(std::move(**line), sink)) co_return;
  }
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> CallsInFlight::read_some() {
  PluginSession::Channel& c = *channel_;
  // Started under the lock: a session dropped meanwhile has closed the pipe,
  // and the read fails at once instead of waiting on a closed descriptor.
  auto start = [&c, buffer = asio::buffer(*buffer_)](auto handler) {
    std::lock_guard lock(c.mutex);
    c.output.async_read_some(buffer, std::move(handler));
  };
  auto [ec, n] =
      co_await asio::async_initiate<decltype(kAsTuple), void(boost::system::error_code, std::size_t)>(start, kAsTuple);
  co_return std::make_pair(ec, n);
}

asio::awaitable<core::Result<std::optional<StreamLine>>> CallsInFlight::next_line() {
  for (;;) {
    if (!lines_.empty()) {
      StreamLine line = std::move(lines_.front());
      lines_.pop_front();
      co_return line;
    }
    if (output_ended_) co_return splitter_.finish();
    auto [ec, n] = co_await read_some();
    if (n > 0) {
      splitter_.feed(std::string_view(buffer_->data(), n), [this](StreamLine&& l) { lines_.push_back(std::move(l)); });
    }
    if (ec == asio::error::eof) {
      output_ended_ = true;
    } else if (ec && n == 0) {
      co_return core::fail(from_io(ec));
    }
  }
}

asio::awaitable<bool> CallsInFlight::dispatch(StreamLine line, const LogSink& sink) {
  if (line.too_long) {
    sink.log(fmt::format("[本体] 丢弃一条超长输出（{} 字节，上限 {}）", line.size, kSessionLineBytes));
    fail_all(gone(fmt::format("插件返回超过 {} MB 上限，已丢弃", kSessionLineBytes >> 20)));
    co_return false;
  }
  std::string bytes = core::is_valid_utf8(line.bytes) ? std::move(line.bytes) : core::to_utf8_lossy(line.bytes);
  const std::string_view trimmed = core::trim_unicode(bytes);
  if (trimmed.empty()) co_return true;
  const std::optional<std::uint64_t> id = line_id(trimmed);
  LineReading reading = read_answer_line(trimmed, id.value_or(std::numeric_limits<std::uint64_t>::max()));
  switch (reading.role) {
    case LineRole::kNotJson:
      // Waits while the log is behind, so that a program that floods its
      // output waits on a full pipe instead of filling the server.
      co_await sink.log_paced(fmt::format("[stdout 非协议输出] {}", trimmed));
      co_return true;
    case LineRole::kSkip: co_return true;
    case LineRole::kProgramRequest: {
      // A failed refusal shows at the next read or write.
      co_await write(sorted_text(refusal_of(std::move(reading.their_id))) + "\n");
      co_return true;
    }
    case LineRole::kAnswer: break;
  }
  core::Result<ResultText> outcome = ResultText{"null", 0, 4};
  if (reading.error) {
    outcome = core::fail(fmt::format("插件返回错误：{}", *reading.error), core::ErrorKind::kPeer);
  } else if (reading.result) {
    const std::size_t at = reading.result->at + static_cast<std::size_t>(trimmed.data() - bytes.data());
    outcome = ResultText{std::move(bytes), at, reading.result->size};
  }
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(*id);
  // No one waits for the answer of a request that was given up.
  if (it != waiting_.end()) {
    it->second->outcome = std::move(outcome);
    it->second->bell.try_send(boost::system::error_code());
    waiting_.erase(it);
  }
  co_return true;
}

void CallsInFlight::fail_all(const core::Error& error) {
  std::lock_guard lock(mutex_);
  broken_ = error;
  for (auto& [id, waiter] : waiting_) {
    waiter->outcome = core::fail(error);
    waiter->bell.try_send(boost::system::error_code());
  }
  waiting_.clear();
  reading_ = false;
}

}  // namespace vexa::plugins::host
