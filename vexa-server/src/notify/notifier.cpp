#include "vexa-server/src/notify/notifier.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/host_allowlist.hpp"

namespace vexa::server::notify {

using alarm::engine::ActiveAlarm;

namespace {

constexpr std::size_t kMaxPasses = 64;
constexpr std::size_t kBatch = 16;
// A lane looks at the outbox at least this often, so that a clock moved by
// hand and messages stored by another path are seen.
constexpr std::chrono::milliseconds kLanePoll{500};

}  // namespace

std::int64_t retry_delay_ms(std::uint32_t attempts) {
  std::int64_t delay = kFirstRetryMs;
  for (std::uint32_t i = 1; i < attempts && delay < kMaxRetryMs; ++i) delay *= 2;
  return std::min(delay, kMaxRetryMs);
}

struct Notifier::Lane {
  std::string channel_id;
  std::condition_variable cv;
  bool woken = false;  // guarded by Notifier::mutex_
  std::thread thread;
};

Notifier::Notifier(NotifierOptions options) : options_(std::move(options)) {
  decider_ = std::thread([this] { decide_loop(); });
}

Notifier::~Notifier() {
  std::map<std::string, std::unique_ptr<Lane>> lanes;
  {
    const std::scoped_lock lock(mutex_);
    stop_ = true;
    cancel_ = true;
    for (auto& [id, lane] : lanes_) lane->cv.notify_all();
  }
  {
    const std::scoped_lock lock(passes_mutex_);
    stop_deciding_ = true;
  }
  wake_decider_.notify_all();
  if (decider_.joinable()) decider_.join();
  // No lane is added once stop_ is set.
  for (auto& [id, lane] : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void Notifier::on_pass(std::shared_ptr<const std::vector<ActiveAlarm>> active, std::int64_t now_ms) {
  {
    const std::scoped_lock lock(passes_mutex_);
    if (passes_.size() >= kMaxPasses) {
      passes_.back() = Pass{std::move(active), now_ms};
    } else {
      passes_.push_back(Pass{std::move(active), now_ms});
    }
  }
  wake_decider_.notify_one();
}

void Notifier::settings_changed() {
  const std::scoped_lock lock(mutex_);
  reload_ = true;
  // The lanes read the settings again at once (and new channels get theirs).
  reload_locked();
}

void Notifier::reload_locked() {
  reload_ = false;
  auto loaded = load_settings(options_.data_dir);
  if (!loaded) {
    core::log::warn(kNotifyLog, "读取通知设置失败，沿用上次的设置：{}", loaded.error().full());
    return;
  }
  if (!*loaded) {
    settings_.reset();
    return;
  }
  settings_ = std::make_shared<const Settings>(std::move(**loaded));
  if (!outbox_) {
    auto opened = open_outbox(options_.outbox_path);
    if (!opened) {
      core::log::warn(kNotifyLog, "打开通知发件箱 {} 失败，改用内存发件箱：{}", options_.outbox_path,
                      opened.error().full());
      opened = open_outbox(":memory:");
    }
    if (opened) outbox_ = std::move(*opened);
  }
  ensure_lanes_locked();
}

void Notifier::ensure_lanes_locked() {
  if (!settings_ || stop_) return;
  for (const Channel& c : settings_->channels) {
    auto& lane = lanes_[c.id];
    if (lane) {
      lane->woken = true;
      lane->cv.notify_all();
      continue;
    }
    lane = std::make_unique<Lane>();
    lane->channel_id = c.id;
    Lane& ref = *lane;
    lane->thread = std::thread([this, &ref] { lane_loop(ref); });
  }
}

std::shared_ptr<const Settings> Notifier::settings() {
  const std::scoped_lock lock(mutex_);
  if (reload_) reload_locked();
  return settings_;
}

Outbox* Notifier::outbox() {
  const std::scoped_lock lock(mutex_);
  if (reload_ || !outbox_) reload_locked();
  return outbox_.get();
}

void Notifier::wake(const std::string& channel_id) {
  const std::scoped_lock lock(mutex_);
  const auto it = lanes_.find(channel_id);
  if (it == lanes_.end()) return;
  it->second->woken = true;
  it->second->cv.notify_all();
}

void Notifier::decide_loop() {
  Decider decider;
  std::shared_ptr<const std::vector<ActiveAlarm>> before =
      std::make_shared<const std::vector<ActiveAlarm>>(options_.active);
  while (true) {
    Pass pass;
    std::shared_ptr<const Settings> settings;
    Outbox* outbox = nullptr;
    {
      std::unique_lock lock(passes_mutex_);
      wake_decider_.wait(lock, [this] { return stop_deciding_ || !passes_.empty(); });
      if (stop_deciding_) return;
      pass = std::move(passes_.front());
      passes_.pop_front();
    }
    {
      const std::scoped_lock lock(mutex_);
      if (reload_) reload_locked();
      settings = settings_;
      outbox = outbox_.get();
    }
    if (!pass.active) continue;
    std::vector<AlarmEvent> events;
    if (pass.active != before) events = alarm_events(*before, *pass.active);
    before = pass.active;
    if (!settings || !outbox) continue;
    std::vector<NewMessage> messages = decider.decide(*settings, events, *pass.active, pass.now_ms, options_.context);
    if (messages.empty()) continue;
    // The messages are stored before any of them is sent: a crash from here
    // on loses none.
    if (auto added = outbox->add(messages, pass.now_ms); !added) {
      core::log::warn(kNotifyLog, "写入通知发件箱失败，{} 条通知未能保存：{}", messages.size(), added.error().full());
      continue;
    }
    std::set<std::string> channels;
    for (const NewMessage& m : messages) channels.insert(m.channel_id);
    for (const std::string& c : channels) wake(c);
  }
}

bool Notifier::send_one(const Channel& channel, const Message& message, Lane&) {
  const std::int64_t now = options_.now_ms();
  core::Result<void> sent;
  if (channel.kind == "email") {
    sent = send_mail(channel, message, options_.ca_file, 30000);
  } else if (!options_.http) {
    sent = core::fail("没有可用的 HTTP 客户端", core::ErrorKind::kUnavailable);
  } else {
    http::HttpRequest request = web_request(channel, message, options_.hosts, now);
    request.cancel = &cancel_;
    sent = judge_answer(channel, options_.http->send_blocking(request));
  }
  Outbox* box = outbox();
  if (!box) return false;
  if (sent) {
    if (auto ok = box->mark_sent(message.id, options_.now_ms()); !ok) {
      core::log::warn(kNotifyLog, "记录通知 {} 已发送失败：{}", message.id, ok.error().full());
    }
    return true;
  }
  const std::int64_t next = options_.now_ms() + retry_delay_ms(message.attempts + 1);
  const bool give_up = next - message.created_at_ms > kGiveUpMs || message.content.event == "test";
  core::log::warn(kNotifyLog, "通知 {} 经通道 {} 发送失败（第 {} 次）：{}", message.id, channel.id,
                  message.attempts + 1, sent.error().message());
  if (auto ok = box->mark_attempt(message.id, sent.error().message(), next, give_up); !ok) {
    core::log::warn(kNotifyLog, "记录通知 {} 的发送结果失败：{}", message.id, ok.error().full());
  }
  return false;
}

void Notifier::lane_loop(Lane& lane) {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stop_) return;
    }
    const auto settings = this->settings();
    Outbox* box = outbox();
    const Channel* channel = nullptr;
    if (settings) {
      const auto it = std::find_if(settings->channels.begin(), settings->channels.end(),
                                   [&lane](const Channel& c) { return c.id == lane.channel_id; });
      if (it != settings->channels.end() && it->enabled) channel = &*it;
    }
    if (channel && box) {
      auto due = box->due(lane.channel_id, options_.now_ms(), kBatch);
      if (!due) core::log::warn(kNotifyLog, "读取通知发件箱失败：{}", due.error().full());
      bool more = due && due->size() == kBatch;
      if (due) {
        for (const Message& m : *due) {
          send_one(*channel, m, lane);
          const std::scoped_lock lock(mutex_);
          if (stop_) return;
        }
      }
      if (more) continue;
    }
    std::unique_lock lock(mutex_);
    lane.cv.wait_for(lock, kLanePoll, [this, &lane] { return stop_ || lane.woken; });
    lane.woken = false;
  }
}

core::Result<Message> Notifier::send_test(const std::string& channel_id, std::int64_t wait_ms) {
  const auto current = settings();
  if (!current) return core::fail("找不到通知通道：" + channel_id, core::ErrorKind::kNotFound);
  const auto it = std::find_if(current->channels.begin(), current->channels.end(),
                               [&channel_id](const Channel& c) { return c.id == channel_id; });
  if (it == current->channels.end()) return core::fail("找不到通知通道：" + channel_id, core::ErrorKind::kNotFound);
  if (!it->enabled) return core::fail("通道未启用：" + channel_id, core::ErrorKind::kInvalid);
  Outbox* box = outbox();
  if (!box) return core::fail("通知发件箱不可用", core::ErrorKind::kUnavailable);
  NewMessage m{"",
               channel_id,
               "test",
               "",
               "【发送测试】Orvanta 报警通知",
               "这是一条测试消息：收到即表示通道「" + it->name + "」可用。",
               "",
               {}};
  core::json::Object body;
  body.insert_or_assign("event", core::json::Value("test"));
  body.insert_or_assign("server", core::json::Value(options_.context.server));
  m.body = core::json::to_compact(core::json::Value(std::move(body)));
  const std::int64_t now = options_.now_ms();
  if (auto added = box->add(std::span<const NewMessage>(&m, 1), now); !added) return core::fail(added.error());
  auto newest = box->list(std::nullopt, std::nullopt, 1);
  if (!newest || newest->empty()) return core::fail("通知发件箱不可用", core::ErrorKind::kInternal);
  const std::int64_t id = newest->front().id;
  wake(channel_id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    auto page = box->list(std::nullopt, id + 1, 1);
    if (!page || page->empty()) return core::fail("通知发件箱不可用", core::ErrorKind::kInternal);
    if (page->front().state != MessageState::kPending || std::chrono::steady_clock::now() >= deadline) {
      return page->front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vexa::server::notify

namespace vexa::server::notify {

std::shared_ptr<Notifier> start_notifier(const net::AppState& state) {
  NotifierOptions o;
  o.data_dir = state.data_dir;
  o.outbox_path = core::display_path(state.data_dir / "data" / "notify_outbox.sqlite");
  if (auto made = http::make_http_client(state.outward ? state.outward : state.blocking)) o.http = std::move(*made);
  const http::EnvLookup env = http::process_environment();
  o.hosts = robot_hosts(env);
  if (auto ca = env("VEXA_NOTIFY_CA_FILE")) o.ca_file = *ca;
  const std::shared_ptr<collect::Runtime> rt = state.runtime;
  o.now_ms = [clock = rt->clock] { return core::unix_ms(clock.system()); };
  const auto names = net::machine_host_names();
  o.context.server = names.empty() ? std::string("orvanta") : names.front();
  o.context.project = core::display_path(state.data_dir.filename());
  if (state.server_addr) {
    if (auto addr = state.server_addr->get()) {
      o.context.link = fmt::format("http://{}:{}/alarms", o.context.server, addr->port);
    }
  }
  o.active = collect::runtime::active_alarms(*rt);
  auto notifier = std::make_shared<Notifier>(std::move(o));
  rt->alarms.set_pass_listener([weak = std::weak_ptr<Notifier>(notifier)](auto active, std::int64_t now_ms) {
    if (auto n = weak.lock()) n->on_pass(std::move(active), now_ms);
  });
  return notifier;
}

}  // namespace vexa::server::notify
