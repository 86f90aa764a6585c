#include "plugins/mqtt/src/driver.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugins/mqtt/src/address.hpp"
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
constexpr auto kSessionIdle = std::chrono::minutes(10);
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

kit::Sample sample_of(const std::expected<Address, std::string>& address, DataType type,
                      const std::optional<Message>& m, const ConnParams& p, Clock::time_point now) {
  if (!address) return bad(address.error());
  if (!m) return bad("还没收到过消息");
  std::string at = clock_text(m->received_wall);
  if (now - m->received > std::chrono::seconds(p.stale_after_s)) {
    return bad(fmt::format("超过 {} 秒没有收到新消息", p.stale_after_s), std::move(at));
  }
  auto value = decode_payload(m->payload, *address, type);
  if (!value) return bad(std::move(value.error()), std::move(at));
  kit::Sample s;
  s.quality = Quality::kGood;
  s.updated_at = std::move(at);
  s.value = std::move(*value);
  return s;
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

std::string guessed_type(std::string_view payload) {
  const Address plain{};
  if (decode_payload(payload, plain, DataType::kFloat)) return "float";
  if (decode_payload(payload, plain, DataType::kBool)) return "bool";
  return "string";
}

kit::PointInfo browsed_point(const std::string& topic, const Message& m) {
  kit::PointInfo t;
  t.tag = tag_name_of(topic);
  t.device = topic.substr(0, topic.find('/'));
  t.protocol = "mqtt";
  t.address = topic;
  t.desc = fmt::format("示例消息：{}", core::to_utf8_lossy(core::first_chars(m.payload, kSampleChars)));
  t.data_type = guessed_type(m.payload);
  t.source = "device";
  return t;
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

Session& Driver::session_for(const ConnParams& params, Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = now - it->second.used > kSessionIdle ? sessions_.erase(it) : std::next(it);
  }
  const std::string key = params.session_key();
  if (!sessions_.contains(key) && !params.client_id.empty()) {
    // A channel whose parameters changed: its old session with the same
    // broker goes, or the two would take the client id from each other at
    // every reconnect. (On another broker the same id is no conflict.)
    std::erase_if(sessions_, [&](const auto& kept) {
      return kept.second.client_id == params.client_id && kept.second.broker == params.broker();
    });
  }
  Kept& kept = sessions_[key];
  if (!kept.session) {
    kept.broker = params.broker();
    kept.client_id = params.client_id.empty() ? generated_client_id() : params.client_id;
    kept.session = std::make_unique<Session>(params, kept.client_id, false);
  }
  kept.used = now;
  return *kept.session;
}

kit::ReadAnswer Driver::read(const kit::ReadRequest& request) {
  auto params = read_params(request.params);
  if (!params) return offline(std::move(params.error()));
  std::vector<std::expected<Address, std::string>> addresses;
  std::vector<std::string> topics;
  for (const kit::ReadTag& t : request.tags) {
    addresses.push_back(parse_address(t.address));
    if (addresses.back()) topics.push_back(addresses.back()->topic);
  }
  const Clock::time_point start = Clock::now();
  Session& session = session_for(*params, start);
  session.want(topics, start + kReadWait);
  session.forget_older(start - idle_);
  const SessionStatus status = session.status();
  if (!status.connected) {
    return offline(status.settled ? status.reason : fmt::format("正在连接 MQTT 代理 {}", params->broker()));
  }
  const Clock::time_point now = Clock::now();
  kit::ReadAnswer answer;
  answer.online = true;
  for (std::size_t i = 0; i < request.tags.size(); ++i) {
    const auto& address = addresses[i];
    const std::optional<Message> m = address ? session.last(address->topic) : std::nullopt;
    answer.samples.insert_or_assign(request.tags[i].name,
                                    sample_of(address, request.tags[i].data_type, m, *params, now));
  }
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
  // A client id of its own: the broker would otherwise drop the channel's
  // running session for the probe's.
  const std::string id = params->client_id.empty() ? generated_client_id() : params->client_id + "-probe";
  const Session session(*params, id, false);
  const SessionStatus s = session.wait_settled(Clock::now() + kProbeWait);
  const std::string where = params->broker();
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
  browse_overrides(request.extra, *params);
  const std::string filter = params->browse_filter.empty() ? "#" : params->browse_filter;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(params->browse_seconds);
  Session session(*params, generated_client_id(), true);
  const std::string filters[] = {filter};
  session.want(filters, end);
  const SessionStatus s = session.status();
  if (s.connected) std::this_thread::sleep_until(end);
  for (const auto& [topic, m] : session.messages()) out.tags.push_back(browsed_point(topic, m));
  if (!s.connected) out.extra.insert_or_assign("error", s.settled ? s.reason : std::string("MQTT 代理没有应答"));
  return out;
}

driver_kit::Session make_tool_session(Driver& driver) {
  kit::Session session({"orvanta-mqtt", "0.1.0", "MQTT 订阅驱动：只订阅点位的主题，从不发布。"});
  session.add_tool({"mqtt_read", "读取 MQTT 点位", "按点位地址（主题[#$.JSON路径]）取各主题最近一条消息的值",
                    kit::read_schema(), true},
                   kit::typed_handler<kit::ReadRequest>(
                       [&driver](const kit::ReadRequest& r) { return kit::json_result(driver.read(r)); }));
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
