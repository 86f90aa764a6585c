#include "plugins/mqtt/src/driver.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugins/mqtt/src/address.hpp"
#include "plugins/mqtt/src/client_id.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::plugin::mqtt {
namespace {

namespace kit = driver_kit;
using kit::Quality;

// How long a read waits for a new session's first outcome and for the
// broker to acknowledge new topics (whose retained messages come with it);
// well below the shortest read time-out the server gives a driver (500 ms).
constexpr auto kReadWait = std::chrono::milliseconds(400);
// How long a probe waits for the broker's answer; below the shortest probe
// time-out (1000 ms).
constexpr auto kProbeWait = std::chrono::milliseconds(900);
constexpr auto kSweepEvery = std::chrono::seconds(5);
// Probes and browses beyond the kept sessions, whose threads may still be
// ending.
constexpr std::size_t kSpareSessions = 32;
constexpr std::string_view kTooMany = "同时打开的 MQTT 连接太多，请稍后再试";
constexpr std::size_t kSampleChars = 80;
constexpr std::size_t kMaxTagName = 64;

kit::Sample bad(std::string reason, std::optional<std::string> updated_at = std::nullopt) {
  kit::Sample s;
  s.quality = Quality::kBad;
  s.error = std::move(reason);
  s.updated_at = std::move(updated_at);
  return s;
}

kit::ReadAnswer offline(std::string reason) {
  kit::ReadAnswer a;
  a.online = false;
  a.error = std::move(reason);
  return a;
}

std::string data_type_word(DataType type) {
  return std::string(kit::json_words(std::type_identity<DataType>())[static_cast<std::size_t>(type)]);
}

// The value of a tag of `type` at `address` in `m`, read once per message.
Decoded decoded(const Message& m, const Address& address, DataType type, std::size_t max_text) {
  const std::string key = fmt::format("{}\n{}\n{}", data_type_word(type), max_text, address.path_text);
  std::lock_guard lock(m.mutex);
  if (const auto it = m.decoded.find(key); it != m.decoded.end()) return it->second;
  Decoded d;
  d.value = decode_payload(m.payload, address, type, max_text, &d.cut);
  m.decoded.insert_or_assign(key, d);
  return d;
}

kit::Sample sample_of(const std::expected<Address, std::string>& address, DataType type, const MessagePtr& m,
                      const ConnParams& p, Clock::time_point now) {
  if (!address) return bad(address.error());
  if (!m) return bad("还没收到过消息");
  std::string at = clock_text(m->received_wall);
  if (m->dropped) return bad(fmt::format("消息 {} 字节，超过上限 {}", m->bytes, p.max_payload_bytes), std::move(at));
  if (now - m->received > std::chrono::seconds(p.stale_after_s)) {
    return bad(fmt::format("超过 {} 秒没有收到新消息", p.stale_after_s), std::move(at));
  }
  Decoded value = decoded(*m, *address, type, p.max_string_bytes);
  if (!value.value) return bad(std::move(value.value.error()), std::move(at));
  kit::Sample s;
  s.quality = Quality::kGood;
  s.updated_at = std::move(at);
  s.value = std::move(*value.value);
  if (value.cut != 0) s.error = fmt::format("文本 {} 字节，超过上限 {}，已截断", value.cut, p.max_string_bytes);
  return s;
}

std::size_t text_size(const json::Value& v) { return json::to_compact(v).size(); }

// Keeps the answer's text within the budget: in name order, a sample that
// does not fit any more gives way to a short bad one, and when not even
// that fits, to none (the server then reads the tag as missing).
void fit_answer(kit::ReadAnswer& answer) {
  std::size_t total = json::to_compact(kit::ReadAnswer{answer.online, answer.error, {}}).size();
  for (auto it = answer.samples.begin(); it != answer.samples.end();) {
    const std::size_t name = text_size(json::Value(it->first)) + 2;
    std::size_t size = name + json::to_compact(it->second).size();
    if (total + size > Driver::kAnswerBudget) {
      it->second = bad(fmt::format("回答超过 {} 字节上限，这个点位这次没有带上值", Driver::kAnswerBudget));
      size = name + json::to_compact(it->second).size();
    }
    if (total + size > Driver::kAnswerBudget) {
      it = answer.samples.erase(it);
      continue;
    }
    total += size;
    ++it;
  }
}

// A tag name for `topic` by the tag-name rule: a letter or "_" first, then
// letters, digits, "_" and "."; at most 64 characters. Every other run of
// bytes becomes one "_".
std::string tag_name_of(std::string_view topic) {
  std::string out;
  for (const char c : topic) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (kept) {
      out += c;
    } else if (out.empty() || out.back() != '_') {
      out += '_';
    }
  }
  if (out.empty() || (out.front() >= '0' && out.front() <= '9')) out.insert(out.begin(), '_');
  return out.substr(0, kMaxTagName);
}

std::string guessed_type(const Message& m) {
  const Address plain{};
  if (m.dropped || m.payload.size() < m.bytes) return "string";
  if (decode_payload(m.payload, plain, DataType::kFloat)) return "float";
  if (decode_payload(m.payload, plain, DataType::kBool)) return "bool";
  return "string";
}

kit::PointInfo browsed_point(const std::string& topic, const Message& m, const ConnParams& p) {
  kit::PointInfo t;
  t.tag = tag_name_of(topic);
  t.device = shown_text(topic.substr(0, topic.find('/')));
  t.protocol = "mqtt";
  t.address = topic;
  t.desc = m.dropped ? fmt::format("示例消息：（消息 {} 字节，超过上限 {}，没有收下）", m.bytes, p.max_payload_bytes)
                     : fmt::format("示例消息：{}", core::to_utf8_lossy(core::first_chars(m.payload, kSampleChars)));
  t.data_type = guessed_type(m);
  t.source = "device";
  return t;
}

// The points of `heard`, in order, as many as the answer's budget holds;
// a cut list says so in the answer's "note".
void fit_points(const std::vector<std::pair<std::string, MessagePtr>>& heard, const ConnParams& p,
                kit::BrowseAnswer& out) {
  std::size_t total = 256;  // the answer's other members
  for (const auto& [topic, m] : heard) {
    kit::PointInfo point = browsed_point(topic, *m, p);
    const std::size_t size = json::to_compact(point).size() + 1;
    if (total + size > Driver::kAnswerBudget) {
      out.extra.insert_or_assign(
          "note", fmt::format("主题太多：回答只列出前 {} 个（上限 {} 字节），另有 {} 个没有列出", out.tags.size(),
                              Driver::kAnswerBudget, heard.size() - out.tags.size()));
      return;
    }
    total += size;
    out.tags.push_back(std::move(point));
  }
  if (heard.size() >= Session::kBrowseLimit) {
    out.extra.insert_or_assign("note", fmt::format("主题太多：只收下了前 {} 个", Session::kBrowseLimit));
  }
}

// The browse filter and window: the call's own "filter" and "seconds" over
// the channel's parameters.
void browse_overrides(const json::Object& extra, ConnParams& p) {
  for (const json::Member& m : extra) {
    if (m.key == "filter" && m.value.kind() == json::Kind::kString) p.browse_filter = m.value.as_string();
    if (m.key == "seconds" && m.value.kind() == json::Kind::kUnsigned) {
      p.browse_seconds = static_cast<int>(std::clamp<std::uint64_t>(m.value.as_unsigned(), 1, 10));
    }
  }
}

}  // namespace

std::string clock_text(std::chrono::system_clock::time_point t) { return core::format_local(t, "%H:%M:%S"); }

Driver::Driver() : Driver(Options()) {}

Driver::Driver(Options options) : options_(std::move(options)) {
  if (options_.seed.empty()) options_.seed = server_seed();
  sweeper_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      wake_.wait_for(lock, stop, kSweepEvery, [] { return false; });
      sweep(Clock::now());
    }
  });
}

Driver::~Driver() {
  sweeper_.request_stop();
  sweeper_.join();
}

std::size_t Driver::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void Driver::sweep(Clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& kept) { return now - kept.second.used > options_.session_idle; });
}

bool Driver::too_many_sessions() const { return Session::live() >= options_.max_sessions + kSpareSessions; }

std::shared_ptr<Session> Driver::session_for(const ConnParams& params, const Identity& identity, bool any_identity,
                                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  sweep(now);
  const std::string params_key = params.session_key();
  if (any_identity) {
    for (auto& [key, kept] : sessions_) {
      if (kept.params != params_key) continue;
      kept.used = now;
      return kept.session;
    }
  }
  const std::string key = fmt::format("{}\n{}\n{}", params_key, identity.client_id, identity.clean);
  if (!sessions_.contains(key)) {
    // A channel whose parameters changed: its old session with the same
    // broker goes, or the two would take the client id from each other at
    // every reconnect. (On another broker the same id is no conflict.)
    std::erase_if(sessions_, [&](const auto& kept) {
      return kept.second.client_id == identity.client_id && kept.second.broker == params.broker();
    });
    while (sessions_.size() >= options_.max_sessions) {
      const auto oldest = std::ranges::min_element(
          sessions_, [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      sessions_.erase(oldest);
    }
  }
  Kept& kept = sessions_[key];
  if (!kept.session) {
    kept.params = params_key;
    kept.broker = params.broker();
    kept.client_id = identity.client_id;
    kept.session = std::make_shared<Session>(params, identity, false);
  }
  kept.used = now;
  return kept.session;
}

kit::ReadAnswer Driver::read(const kit::ReadRequest& request, std::string_view channel_id) {
  auto params = read_params(request.params);
  if (!params) return offline(std::move(params.error()));
  std::vector<std::expected<Address, std::string>> addresses;
  std::vector<std::string> topics;
  for (const kit::ReadTag& t : request.tags) {
    addresses.push_back(parse_address(t.address));
    if (addresses.back()) topics.push_back(addresses.back()->topic);
  }
  // The channel's own client id. A read that names no channel answers from
  // a session of the same parameters when one is open, and otherwise never
  // connects with the client id its parameters name, which may be another
  // client's.
  Identity identity;
  if (channel_id.empty()) {
    identity.client_id = call_client_id(options_.seed, params->session_key());
  } else if (params->client_id.empty()) {
    identity.client_id = channel_client_id(options_.seed, channel_id);
  } else {
    identity = {params->client_id, false};
  }
  const Clock::time_point start = Clock::now();
  const std::shared_ptr<Session> session = session_for(*params, identity, channel_id.empty(), start);
  session->want(topics, start + kReadWait);
  session->forget_older(start - options_.idle);
  const SessionStatus status = session->status();
  if (!status.connected) {
    return offline(status.settled ? status.reason : fmt::format("正在连接 MQTT 代理 {}", shown_text(params->broker())));
  }
  const Clock::time_point now = Clock::now();
  kit::ReadAnswer answer;
  answer.online = true;
  for (std::size_t i = 0; i < request.tags.size(); ++i) {
    const auto& address = addresses[i];
    const MessagePtr m = address ? session->last(address->topic) : nullptr;
    answer.samples.insert_or_assign(request.tags[i].name,
                                    sample_of(address, request.tags[i].data_type, m, *params, now));
  }
  fit_answer(answer);
  return answer;
}

kit::ProbeAnswer Driver::probe(const kit::ProbeRequest& request) {
  auto params = read_params(request.params);
  kit::ProbeAnswer out;
  out.time = clock_text(std::chrono::system_clock::now());
  if (!params) {
    out.detail = std::move(params.error());
    return out;
  }
  if (too_many_sessions()) {
    out.detail = std::string(kTooMany);
    return out;
  }
  // A client id of its own: with any other the broker would drop the
  // client that holds it.
  const Session session(*params, Identity{random_client_id(), true}, false);
  const SessionStatus s = session.wait_settled(Clock::now() + kProbeWait);
  const std::string where = shown_text(params->broker());
  out.online = s.connected;
  out.version = params->version_text();
  out.detail = s.connected ? fmt::format("MQTT 代理 {} 接受了连接（{}）", where, params->version_text())
               : s.settled ? s.reason
                           : fmt::format("MQTT 代理 {} 在 {} 毫秒内没有应答", where, kProbeWait.count());
  return out;
}

kit::BrowseAnswer Driver::browse(const kit::BrowseRequest& request) {
  auto params = read_params(request.params);
  kit::BrowseAnswer out;
  if (!params) {
    out.extra.insert_or_assign("error", std::move(params.error()));
    return out;
  }
  if (too_many_sessions()) {
    out.extra.insert_or_assign("error", std::string(kTooMany));
    return out;
  }
  browse_overrides(request.extra, *params);
  const std::string filter = params->browse_filter.empty() ? "#" : params->browse_filter;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(params->browse_seconds);
  Session session(*params, Identity{random_client_id(), true}, true);
  const std::string filters[] = {filter};
  session.want(filters, end);
  const SessionStatus s = session.status();
  if (s.connected) std::this_thread::sleep_until(end);
  fit_points(session.messages(), *params, out);
  if (!s.connected) out.extra.insert_or_assign("error", s.settled ? s.reason : std::string("MQTT 代理没有应答"));
  return out;
}

driver_kit::Session make_tool_session(Driver& driver, std::size_t concurrent_calls) {
  kit::Session session({"orvanta-mqtt", "0.1.0", "MQTT 订阅驱动：只订阅点位的主题，从不发布。", concurrent_calls});
  session.add_tool({"mqtt_read", "读取 MQTT 点位", "按点位地址（主题[#$.JSON路径]）取各主题最近一条消息的值",
                    kit::read_schema(), true},
                   [&driver](const json::Value& arguments) {
                     auto request = json::read_value<kit::ReadRequest>(arguments);
                     if (!request) return kit::tool_error("参数不对：" + request.error().text_with_path());
                     const json::Value* channel = arguments.find("channel_id");
                     std::string_view channel_id;
                     if (channel != nullptr && channel->kind() == json::Kind::kString)
                       channel_id = channel->as_string();
                     return kit::json_result(driver.read(*request, channel_id));
                   });
  session.add_tool({"mqtt_probe", "测试 MQTT 代理连接", "连接代理，回答代理是否接受了会话", kit::probe_schema(), true},
                   kit::typed_handler<kit::ProbeRequest>(
                       [&driver](const kit::ProbeRequest& r) { return kit::json_result(driver.probe(r)); }));
  json::Object extra;
  json::Object filter;
  filter.insert_or_assign("description", "订阅的主题过滤，可用 + 和 #；不给时用通道的 browse_filter");
  filter.insert_or_assign("type", "string");
  extra.insert_or_assign("filter", std::move(filter));
  json::Object seconds;
  seconds.insert_or_assign("description", "听多少秒（1 到 10）；不给时用通道的 browse_seconds");
  seconds.insert_or_assign("type", "integer");
  extra.insert_or_assign("seconds", std::move(seconds));
  session.add_tool({"mqtt_browse", "浏览 MQTT 主题", "订阅一个主题过滤几秒，列出收到的主题和一条示例消息",
                    kit::browse_schema(std::move(extra)), true},
                   kit::typed_handler<kit::BrowseRequest>(
                       [&driver](const kit::BrowseRequest& r) { return kit::json_result(driver.browse(r)); }));
  return session;
}

}  // namespace vexa::plugin::mqtt
