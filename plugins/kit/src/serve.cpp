#include "plugins/kit/src/serve.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::driver_kit {
namespace {

namespace json = core::json;

// The calls waiting for their channel's turn and the workers that serve them.
class Queues {
 public:
  Queues(Session& session, std::ostream& out, ServeLimits limits) : session_(session), out_(out), limits_(limits) {
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // Waits for room, then queues `line` behind the calls of `channel`.
  void push(std::string channel, std::string line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queued_ < limits_.queued; });
    ++queued_;
    queues_[channel].push_back(std::move(line));
    if (busy_.insert(channel).second) {
      ready_.push_back(std::move(channel));
      work_.notify_one();
    }
  }

  void write(const std::optional<std::string>& answer) {
    if (!answer) return;
    std::lock_guard lock(out_mutex_);
    out_.write(answer->data(), static_cast<std::streamsize>(answer->size()));
    out_.put('\n');
    out_.flush();
  }

  // Serves what is queued, then stops the workers.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !ready_.empty() || (closing_ && queued_ == 0); });
      if (ready_.empty()) return;
      std::string channel = std::move(ready_.front());
      ready_.pop_front();
      std::deque<std::string>& waiting = queues_[channel];
      std::string line = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      write(session_.handle_line(line));
      lock.lock();
      --queued_;
      room_.notify_one();
      // The channel's next call goes behind the channels already waiting.
      if (queues_[channel].empty()) {
        queues_.erase(channel);
        busy_.erase(channel);
      } else {
        ready_.push_back(std::move(channel));
        work_.notify_one();
      }
      if (closing_ && queued_ == 0) work_.notify_all();
    }
  }

  Session& session_;
  std::ostream& out_;
  const ServeLimits limits_;
  std::mutex out_mutex_;
  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::map<std::string, std::deque<std::string>> queues_;
  std::set<std::string> busy_;     // channels queued in ready_ or being served
  std::deque<std::string> ready_;  // channels whose next call waits for a worker
  std::size_t queued_ = 0;
  bool closing_ = false;
  // constant after construction
  std::vector<std::thread> workers_;
};

}  // namespace

std::optional<std::string> channel_of(std::string_view line) {
  auto message = json::parse_value(line, json::Form::kBytes);
  if (!message || message->kind() != json::Kind::kObject) return std::nullopt;
  const json::Value* method = message->find("method");
  if (method == nullptr || method->kind() != json::Kind::kString || method->as_string() != "tools/call" ||
      message->find("id") == nullptr) {
    return std::nullopt;
  }
  const json::Value* params = message->find("params");
  const json::Value* arguments = params == nullptr ? nullptr : params->find("arguments");
  const json::Value* channel = arguments == nullptr ? nullptr : arguments->find("params");
  return channel == nullptr ? std::string() : json::to_compact(*channel);
}

int serve_concurrently(Session& session, std::istream& in, std::ostream& out, ServeLimits limits) {
  Queues queues(session, out, limits);
  for (std::string line; std::getline(in, line);) {
    if (std::optional<std::string> channel = channel_of(line)) {
      queues.push(std::move(*channel), std::move(line));
    } else {
      queues.write(session.handle_line(line));
    }
  }
  queues.finish();
  return 0;
}

}  // namespace vexa::driver_kit
