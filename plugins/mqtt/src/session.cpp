#include "plugins/mqtt/src/session.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include "plugins/mqtt/src/broker_link.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugin::mqtt {
namespace {

// How long after a SUBACK a read waits for the topic's retained message.
constexpr auto kRetainedWait = std::chrono::milliseconds(50);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Room for the topic and properties beside the payload of a PUBLISH, in the
// Maximum Packet Size that an MQTT 5 session over TLS asks for.
constexpr std::size_t kPublishOverhead = 65536 + 16;
// The pace below which a packet within the limit counts as dripped: the
// time it may take beyond 1.5 keep-alive intervals.
constexpr std::uint64_t kSlowestBytesPerSecond = 64 * 1024;

std::atomic<std::size_t> live_sessions{0};

// A host name for a reason text: at most 200 characters of it.
std::string shown_host(const std::string& host) {
  const std::string_view head = core::first_chars(host, 200);
  return core::to_utf8_lossy(head) + (head.size() < host.size() ? "…" : "");
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Topic {
  Clock::time_point asked;
  bool subscribed = false;  // a SUBSCRIBE went out on the current connection
  bool acked = false;       // and the broker acknowledged it
  Clock::time_point acked_at;
  MessagePtr last;
};

std::string refusal_text(int rc) {
  switch (rc) {
    case 1:
    case 0x84: return "MQTT 代理拒绝连接：不支持所选的 MQTT 版本";
    case 2:
    case 0x85: return "MQTT 代理拒绝连接：不接受这个客户端 ID";
    case 3:
    case 0x88: return "MQTT 代理拒绝连接：代理暂不可用";
    case 4:
    case 0x86: return "MQTT 代理拒绝连接：用户名或密码错误";
    case 5:
    case 0x87: return "MQTT 代理拒绝连接：用户名或密码错误，或该用户没有连接权限";
    case 0x8A: return "MQTT 代理拒绝连接：这个客户端已被封禁";
    default: return fmt::format("MQTT 代理拒绝连接（原因码 {}）", rc);
  }
}

}  // namespace

struct Session::State {
  // Constant after construction.
  ConnParams params;
  Identity identity;
  bool browse = false;
  std::string where;  // "host:port" for the reasons

  std::atomic<bool> stopping{false};

  // Guarded by `mutex`.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  SessionStatus status;
  std::unordered_map<std::string, Topic, TextHash, std::equal_to<>> topics;
  std::vector<std::string> to_subscribe;  // asked for and not yet subscribed on this connection
  std::vector<std::string> to_unsubscribe;
  std::map<int, std::string> pending;  // SUBSCRIBE message id -> topic
  bool refused = false;                // the last CONNACK refused the session

  // Only on the session's thread: the link of the current connection, and
  // the PUBLISH packets libmosquitto has handed over on it.
  BrokerLink* link = nullptr;
  std::uint64_t publishes = 0;

  void settle(bool connected, std::string reason) {
    std::lock_guard lock(mutex);
    status.settled = true;
    status.connected = connected;
    status.reason = std::move(reason);
    changed.notify_all();
  }

  void connack(int rc) {
    if (rc != 0) {
      {
        std::lock_guard lock(mutex);
        refused = true;
      }
      settle(false, refusal_text(rc));
      return;
    }
    {
      std::lock_guard lock(mutex);
      refused = false;
      pending.clear();
      to_unsubscribe.clear();
      to_subscribe.clear();
      for (auto& [name, t] : topics) {
        if (browse && t.last) continue;  // heard through the filter, never asked for
        t.subscribed = t.acked = false;  // a clean session starts with none
        to_subscribe.push_back(name);
      }
    }
    settle(true, "");
  }

  // Whether the current PUBLISH is one the link shortened, and its size.
  std::optional<std::size_t> dropped_by_link() {
    if (link == nullptr) return std::nullopt;
    ++publishes;
    auto& dropped = link->filter().dropped();
    while (!dropped.empty() && dropped.front().publish < publishes) dropped.pop_front();
    if (dropped.empty() || dropped.front().publish != publishes) return std::nullopt;
    const std::size_t bytes = dropped.front().bytes;
    dropped.pop_front();
    return bytes;
  }

  void message(const mosquitto_message* m) {
    const std::string_view topic(m->topic);
    const auto payload = static_cast<const char*>(m->payload);
    auto kept = std::make_shared<Message>();
    kept->bytes = static_cast<std::size_t>(m->payloadlen);
    if (const auto bytes = dropped_by_link()) {
      kept->bytes = *bytes;
      kept->dropped = true;
    } else if (kept->bytes > params.max_payload_bytes) {
      kept->dropped = true;
    } else {
      kept->payload.assign(payload, browse ? std::min(kept->bytes, kBrowseSample) : kept->bytes);
    }
    kept->received = Clock::now();
    kept->received_wall = std::chrono::system_clock::now();
    std::lock_guard lock(mutex);
    auto it = topics.find(topic);
    if (it == topics.end()) {
      if (!browse || topics.size() >= kBrowseLimit) return;
      Topic heard;
      heard.subscribed = heard.acked = true;  // arrived through a wildcard filter
      it = topics.emplace(std::string(topic), std::move(heard)).first;
    }
    const bool first = !it->second.last;
    it->second.last = std::move(kept);
    if (first) changed.notify_all();
  }

  void subscribed(int mid) {
    std::lock_guard lock(mutex);
    const auto p = pending.find(mid);
    if (p == pending.end()) return;
    if (auto t = topics.find(p->second); t != topics.end()) {
      t->second.acked = true;
      t->second.acked_at = Clock::now();
    }
    pending.erase(p);
    changed.notify_all();
  }

  // On the session's thread, between loop rounds: the (un)subscriptions
  // asked for since the last round.
  void sync(mosquitto* m) {
    std::vector<std::string> subscribe;
    std::vector<std::string> unsubscribe;
    {
      std::lock_guard lock(mutex);
      if (!status.connected || (to_subscribe.empty() && to_unsubscribe.empty())) return;
      unsubscribe.swap(to_unsubscribe);
      for (std::string& name : to_subscribe) {
        const auto it = topics.find(name);
        if (it == topics.end() || it->second.subscribed) continue;
        it->second.subscribed = true;
        subscribe.push_back(std::move(name));
      }
      to_subscribe.clear();
    }
    for (const std::string& name : unsubscribe) mosquitto_unsubscribe(m, nullptr, name.c_str());
    for (const std::string& name : subscribe) {
      int mid = 0;
      if (mosquitto_subscribe(m, &mid, name.c_str(), params.qos) == MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(mutex);
        pending.emplace(mid, name);
      }
    }
  }

  std::string connect_error(int rc, int err) const {
    if (rc == MOSQ_ERR_TLS)
      return fmt::format("与 MQTT 代理 {} 的 TLS 握手失败（证书不受信任，或代理没有开启 TLS）", where);
    if (rc == MOSQ_ERR_EAI) return fmt::format("找不到 MQTT 代理主机「{}」", shown_host(params.host));
    if (rc == MOSQ_ERR_ERRNO && err == ECONNREFUSED) return fmt::format("连不上 MQTT 代理 {}（对方拒绝连接）", where);
    if (rc == MOSQ_ERR_ERRNO) return fmt::format("连不上 MQTT 代理 {}：{}", where, std::strerror(err));
    return fmt::format("连不上 MQTT 代理 {}：{}", where, mosquitto_strerror(rc));
  }

  std::string link_error(const LinkError& e) const {
    if (e.no_host) return connect_error(MOSQ_ERR_EAI, 0);
    if (e.timed_out) return fmt::format("连不上 MQTT 代理 {}：{} 秒内没有连上", where, kConnectTimeout.count());
    return connect_error(MOSQ_ERR_ERRNO, e.error);
  }

  std::string bad_topic() const {
    return fmt::format("MQTT 代理 {} 发来的消息主题不是有效的 UTF-8 文本，已断开连接", where);
  }

  std::string link_fault(const FrameFilter& f) const {
    switch (f.fault()) {
      case FrameFilter::Fault::kBadTopic: return bad_topic();
      case FrameFilter::Fault::kControlTooLarge:
        return fmt::format("MQTT 代理 {} 发来一条 {} 字节的控制报文，超过上限 {} 字节，已断开连接", where,
                           f.packet_bytes(), FrameFilter::Options().control_limit);
      case FrameFilter::Fault::kMalformed: return fmt::format("MQTT 代理 {} 发来的报文长度不合规范，已断开连接", where);
      case FrameFilter::Fault::kNone: break;
    }
    return "";
  }

  // How long a packet of `bytes` may take to arrive: 1.5 keep-alive
  // intervals, and for one within the limit the time it takes at the
  // slowest pace allowed. A dropped one is not waited for longer.
  std::chrono::milliseconds packet_limit(std::uint64_t bytes) const {
    std::uint64_t ms = static_cast<std::uint64_t>(params.keepalive_s) * 1500;
    if (bytes <= params.max_payload_bytes + kPublishOverhead) ms += bytes * 1000 / kSlowestBytesPerSecond;
    return std::chrono::milliseconds(ms);
  }

  void lost(int rc) {
    bool was_connected = false;
    {
      std::lock_guard lock(mutex);
      if (refused) return;  // the refusal's reason stays
      was_connected = status.connected;
    }
    if (rc == MOSQ_ERR_TLS) {
      settle(false, connect_error(rc, 0));
    } else if (rc == MOSQ_ERR_MALFORMED_UTF8) {
      settle(false, bad_topic());
    } else if (was_connected) {
      settle(false, fmt::format("与 MQTT 代理 {} 的连接断开，正在重连", where));
    } else {
      settle(false, fmt::format("MQTT 代理 {} 没有应答连接就断开了（是否需要开启 TLS？）", where));
    }
  }

  // Sleeps `d` unless the session is stopped first.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, d, [this] { return stopping.load(); });
  }

  bool configure(mosquitto* m) {
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, params.version == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (!params.username.empty()) {
      mosquitto_username_pw_set(m, params.username.c_str(),
                                params.password.empty() ? nullptr : params.password.c_str());
    }
    if (params.tls) {
      const char* ca = params.ca_file.empty() ? nullptr : params.ca_file.c_str();
      if (mosquitto_tls_set(m, ca, ca == nullptr ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr) !=
          MOSQ_ERR_SUCCESS) {
        settle(false, fmt::format("TLS 设置无效：CA 文件「{}」读不了", shown_host(params.ca_file)));
        return false;
      }
    }
    mosquitto_connect_callback_set(m, [](mosquitto*, void* s, int rc) { static_cast<State*>(s)->connack(rc); });
    mosquitto_message_callback_set(
        m, [](mosquitto*, void* s, const mosquitto_message* msg) { static_cast<State*>(s)->message(msg); });
    mosquitto_subscribe_callback_set(
        m, [](mosquitto*, void* s, int mid, int, const int*) { static_cast<State*>(s)->subscribed(mid); });
    return true;
  }

  // CONNECT to `host`:`port` (port 0: a unix socket). An MQTT 5 session that
  // the broker keeps asks it to keep it beyond the connection, as an MQTT
  // 3.1.1 one does; one over TLS, which libmosquitto reads whole, asks the
  // broker not to send messages over the limit.
  int connect_to(mosquitto* m, const std::string& host, int port) {
    if (params.version != 5) return mosquitto_connect(m, host.c_str(), port, params.keepalive_s);
    mosquitto_property* props = nullptr;
    if (!identity.clean) mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0xFFFFFFFFu);
    if (params.tls) {
      mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                   static_cast<std::uint32_t>(params.max_payload_bytes + kPublishOverhead));
    }
    const int rc = mosquitto_connect_bind_v5(m, host.c_str(), port, params.keepalive_s, nullptr, props);
    mosquitto_property_free_all(&props);
    return rc;
  }

  void run() {
    mosquitto* m = mosquitto_new(identity.client_id.c_str(), identity.clean, this);
    if (m == nullptr) {
      settle(false, "MQTT 客户端创建失败");
      return;
    }
    if (configure(m)) loop(m);
    mosquitto_destroy(m);
  }

  // One connection through libmosquitto's own socket (TLS); true when the
  // broker had accepted it.
  bool run_direct(mosquitto* m) {
    const int rc = connect_to(m, params.host, params.port);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      settle(false, connect_error(rc, err));
      return false;
    }
    int loop_rc = MOSQ_ERR_SUCCESS;
    while (!stopping && loop_rc == MOSQ_ERR_SUCCESS) {
      sync(m);
      loop_rc = mosquitto_loop(m, 50, 1);
    }
    if (stopping) {
      mosquitto_disconnect(m);
      return false;
    }
    const bool was_up = status_connected();
    lost(loop_rc);
    return was_up;
  }

  // One round of the linked connection: libmosquitto's socket and the link's
  // two. The reason the connection ends, or nothing.
  std::optional<std::string> linked_round(mosquitto* m, BrokerLink& l, int& rc) {
    sync(m);
    pollfd fds[3];
    fds[0] = {mosquitto_socket(m), static_cast<short>(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0};
    l.poll_entries(fds[1], fds[2]);
    ::poll(fds, 3, 50);
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) rc = mosquitto_loop_read(m, 1);
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT) != 0) rc = mosquitto_loop_write(m, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m);
    if (!l.pump(fds[1], fds[2])) {
      if (l.filter().fault() != FrameFilter::Fault::kNone) return link_fault(l.filter());
      if (rc == MOSQ_ERR_SUCCESS) rc = MOSQ_ERR_CONN_LOST;
    } else if (l.filter().in_packet() && Clock::now() - l.packet_start() > packet_limit(l.filter().packet_bytes())) {
      const auto limit = std::chrono::duration_cast<std::chrono::seconds>(packet_limit(l.filter().packet_bytes()));
      return fmt::format("MQTT 代理 {} 发来的一条报文（{} 字节）{} 秒内没有收完，已断开连接", where,
                         l.filter().packet_bytes(), limit.count());
    }
    return std::nullopt;
  }

  // One connection through a BrokerLink; true when the broker had accepted it.
  bool run_linked(mosquitto* m) {
    FrameFilter::Options filter;
    filter.payload_limit = params.max_payload_bytes;
    filter.v5 = params.version == 5;
    auto opened = BrokerLink::open(params.host, params.port, kConnectTimeout, stopping, filter);
    if (!opened) {
      if (!stopping) settle(false, link_error(opened.error()));
      return false;
    }
    const std::unique_ptr<BrokerLink> l = std::move(*opened);
    const int connected = connect_to(m, l->socket_path(), 0);
    if (connected != MOSQ_ERR_SUCCESS || !l->accept_client()) {
      settle(false, connect_error(connected == MOSQ_ERR_SUCCESS ? MOSQ_ERR_NO_CONN : connected, errno));
      mosquitto_disconnect(m);
      return false;
    }
    link = l.get();
    publishes = 0;
    int rc = MOSQ_ERR_SUCCESS;
    std::optional<std::string> reason;
    while (!stopping && rc == MOSQ_ERR_SUCCESS && !reason) reason = linked_round(m, *l, rc);
    link = nullptr;
    const bool was_up = status_connected();
    if (stopping || reason) {
      mosquitto_disconnect(m);
      // The DISCONNECT on its way to the broker.
      for (int i = 0; i < 4 && !reason; ++i) linked_round(m, *l, rc);
      if (stopping) return false;
    }
    if (reason) {
      settle(false, std::move(*reason));
    } else {
      lost(rc);
    }
    return was_up;
  }

  void loop(mosquitto* m) {
    std::chrono::milliseconds backoff(1000);
    while (!stopping) {
      {
        std::lock_guard lock(mutex);
        refused = false;  // a refusal counts for the attempt that got it
      }
      const bool was_up = params.tls ? run_direct(m) : run_linked(m);
      if (stopping) return;
      if (was_up) backoff = std::chrono::milliseconds(1000);
      pause(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(30000));
    }
  }

  bool status_connected() {
    std::lock_guard lock(mutex);
    return status.connected;
  }
};

Session::Session(ConnParams params, Identity identity, bool browse) : state_(std::make_shared<State>()) {
  static const int init = mosquitto_lib_init();
  (void)init;
  state_->params = std::move(params);
  state_->identity = std::move(identity);
  state_->browse = browse;
  state_->where = fmt::format("{}:{}", shown_host(state_->params.host), state_->params.port);
  ++live_sessions;
  std::thread([state = state_] {
    state->run();
    --live_sessions;
  }).detach();
}

std::size_t Session::live() { return live_sessions.load(); }

Session::~Session() {
  state_->stopping = true;
  std::lock_guard lock(state_->mutex);
  state_->changed.notify_all();
}

void Session::want(std::span<const std::string> topics, Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  std::unique_lock lock(state_->mutex);
  std::vector<std::string> fresh;
  for (const std::string& name : topics) {
    auto [it, added] = state_->topics.try_emplace(name);
    it->second.asked = now;
    if (!added) continue;
    state_->to_subscribe.push_back(name);
    fresh.push_back(name);
  }
  if (fresh.empty()) return;
  const auto topic = [this](const std::string& name) -> const Topic* {
    const auto it = state_->topics.find(name);
    return it == state_->topics.end() ? nullptr : &it->second;
  };
  state_->changed.wait_until(lock, deadline, [&] {
    if (!state_->status.settled) return false;
    if (!state_->status.connected) return true;
    return std::ranges::all_of(fresh, [&](const std::string& n) { return topic(n) == nullptr || topic(n)->acked; });
  });
  // A retained message follows its SUBACK: give it a moment to arrive.
  Clock::time_point last_ack;
  for (const std::string& n : fresh) {
    if (const Topic* t = topic(n); t != nullptr && t->acked) last_ack = std::max(last_ack, t->acked_at);
  }
  if (last_ack == Clock::time_point()) return;
  state_->changed.wait_until(lock, std::min(deadline, last_ack + kRetainedWait), [&] {
    return std::ranges::all_of(fresh, [&](const std::string& n) { return topic(n) == nullptr || topic(n)->last; });
  });
}

void Session::forget_older(Clock::time_point before) {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->topics.begin(); it != state_->topics.end();) {
    if (it->second.asked >= before) {
      ++it;
      continue;
    }
    if (it->second.subscribed) state_->to_unsubscribe.push_back(it->first);
    it = state_->topics.erase(it);
  }
}

SessionStatus Session::wait_settled(Clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, deadline, [this] { return state_->status.settled; });
  return state_->status;
}

SessionStatus Session::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

MessagePtr Session::last(const std::string& topic) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->topics.find(topic);
  if (it == state_->topics.end()) return nullptr;
  return it->second.last;
}

std::vector<std::pair<std::string, MessagePtr>> Session::messages() const {
  std::vector<std::pair<std::string, MessagePtr>> out;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [name, t] : state_->topics) {
      if (t.last) out.emplace_back(name, t.last);
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vexa::plugin::mqtt
