#include "plugins/mqtt/src/session.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <mosquitto.h>

namespace vexa::plugin::mqtt {
namespace {

// How long after a SUBACK a read waits for the topic's retained message.
constexpr auto kRetainedWait = std::chrono::milliseconds(50);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Topic {
  Clock::time_point asked;
  bool subscribed = false;  // a SUBSCRIBE went out on the current connection
  bool acked = false;       // and the broker acknowledged it
  Clock::time_point acked_at;
  std::optional<Message> last;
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
  std::string client_id;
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

  void message(const mosquitto_message* m) {
    const std::string_view topic(m->topic);
    const auto payload = static_cast<const char*>(m->payload);
    std::lock_guard lock(mutex);
    auto it = topics.find(topic);
    if (it == topics.end()) {
      if (!browse || topics.size() >= kBrowseLimit) return;
      Topic heard;
      heard.subscribed = heard.acked = true;  // arrived through a wildcard filter
      it = topics.emplace(std::string(topic), std::move(heard)).first;
    }
    const bool first = !it->second.last;
    Message& slot = it->second.last ? *it->second.last : it->second.last.emplace();
    slot.payload.assign(payload, static_cast<std::size_t>(m->payloadlen));
    slot.received = Clock::now();
    slot.received_wall = std::chrono::system_clock::now();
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
    if (rc == MOSQ_ERR_EAI) return fmt::format("找不到 MQTT 代理主机「{}」", params.host);
    if (rc == MOSQ_ERR_ERRNO && err == ECONNREFUSED) return fmt::format("连不上 MQTT 代理 {}（对方拒绝连接）", where);
    if (rc == MOSQ_ERR_ERRNO) return fmt::format("连不上 MQTT 代理 {}：{}", where, std::strerror(err));
    return fmt::format("连不上 MQTT 代理 {}：{}", where, mosquitto_strerror(rc));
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
        settle(false, fmt::format("TLS 设置无效：CA 文件「{}」读不了", params.ca_file));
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

  void run() {
    mosquitto* m = mosquitto_new(client_id.c_str(), true, this);
    if (m == nullptr) {
      settle(false, "MQTT 客户端创建失败");
      return;
    }
    if (configure(m)) loop(m);
    mosquitto_destroy(m);
  }

  void loop(mosquitto* m) {
    std::chrono::milliseconds backoff(1000);
    while (!stopping) {
      {
        std::lock_guard lock(mutex);
        refused = false;  // a refusal counts for the attempt that got it
      }
      const int rc = mosquitto_connect(m, params.host.c_str(), params.port, params.keepalive_s);
      const int err = errno;
      if (rc == MOSQ_ERR_SUCCESS) {
        int loop_rc = MOSQ_ERR_SUCCESS;
        while (!stopping && loop_rc == MOSQ_ERR_SUCCESS) {
          sync(m);
          loop_rc = mosquitto_loop(m, 50, 1);
        }
        if (stopping) {
          mosquitto_disconnect(m);
          return;
        }
        const bool was_up = status_connected();
        lost(loop_rc);
        if (was_up) backoff = std::chrono::milliseconds(1000);
      } else {
        settle(false, connect_error(rc, err));
      }
      pause(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(30000));
    }
  }

  bool status_connected() {
    std::lock_guard lock(mutex);
    return status.connected;
  }
};

Session::Session(ConnParams params, std::string client_id, bool browse) : state_(std::make_shared<State>()) {
  static const int init = mosquitto_lib_init();
  (void)init;
  state_->params = std::move(params);
  state_->client_id = std::move(client_id);
  state_->browse = browse;
  state_->where = fmt::format("{}:{}", state_->params.host, state_->params.port);
  std::thread([state = state_] { state->run(); }).detach();
}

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
    if (added) state_->to_subscribe.push_back(name);
    if (!it->second.acked) fresh.push_back(name);
  }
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

std::optional<Message> Session::last(const std::string& topic) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->topics.find(topic);
  if (it == state_->topics.end()) return std::nullopt;
  return it->second.last;
}

std::vector<std::pair<std::string, Message>> Session::messages() const {
  std::vector<std::pair<std::string, Message>> out;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [name, t] : state_->topics) {
      if (t.last) out.emplace_back(name, *t.last);
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string generated_client_id() {
  std::random_device device;
  std::mt19937_64 gen(device());
  return fmt::format("orvanta-{:012x}", gen() & 0xffffffffffffULL);
}

}  // namespace vexa::plugin::mqtt
