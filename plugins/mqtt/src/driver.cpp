#include "plugins/mqtt/src/driver.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "plugins/mqtt/src/address.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::plugin::mqtt {
namespace {

// How long a read waits for a new session's first outcome and for the
// broker to acknowledge new topics (whose retained messages come with it);
// well below the shortest read time-out the server gives a driver (500 ms).
constexpr auto kReadWait = std::chrono::milliseconds(400);
// How long a probe waits for the broker's answer; below the shortest probe
// time-out (1000 ms).
constexpr auto kProbeWait = std::chrono::milliseconds(900);
constexpr std::size_t kSampleChars = 80;
constexpr auto kSessionIdle = std::chrono::minutes(10);

std::string text_of(const json::Value* v) {
  return v != nullptr && v->kind() == json::Kind::kString ? v->as_string() : std::string();
}

json::Value bad(std::string reason, std::string updated_at = {}) {
  json::Object s;
  s.insert_or_assign("quality", "bad");
  s.insert_or_assign("reason", std::move(reason));
  if (!updated_at.empty()) s.insert_or_assign("updated_at", std::move(updated_at));
  return json::Value(std::move(s));
}

json::Value offline(std::string reason) {
  json::Object o;
  o.insert_or_assign("error", std::move(reason));
  o.insert_or_assign("online", false);
  o.insert_or_assign("samples", json::Object());
  return json::Value(std::move(o));
}

struct TagAsk {
  std::string name;
  std::expected<Address, std::string> address;
  DataType type;
};

std::vector<TagAsk> tags_of(const json::Value& args) {
  std::vector<TagAsk> out;
  const json::Value* tags = args.find("tags");
  if (tags == nullptr || tags->kind() != json::Kind::kArray) return out;
  for (const json::Value& t : tags->as_array()) {
    std::string name = text_of(t.find("name"));
    if (name.empty()) continue;
    out.push_back({std::move(name), parse_address(text_of(t.find("address"))), data_type_of(text_of(t.find("data_type")))});
  }
  return out;
}

json::Value sample_of(const TagAsk& tag, const std::optional<Message>& m, const ConnParams& p, Clock::time_point now) {
  if (!tag.address) return bad(tag.address.error());
  if (!m) return bad("还没收到过消息");
  const std::string at = clock_text(m->received_wall);
  if (now - m->received > std::chrono::seconds(p.stale_after_s)) {
    return bad(fmt::format("超过 {} 秒没有收到新消息", p.stale_after_s), at);
  }
  auto value = decode_payload(m->payload, *tag.address, tag.type);
  if (!value) return bad(std::move(value.error()), at);
  json::Object s;
  s.insert_or_assign("quality", "good");
  s.insert_or_assign("updated_at", at);
  s.insert_or_assign("value", std::move(*value));
  return json::Value(std::move(s));
}

std::string tag_name_of(std::string_view topic) {
  std::string out;
  for (const char c : topic) out += (c == '/' || c == ' ' || c == '+' || c == '#' || c == '$') ? '_' : c;
  return out;
}

std::string guessed_type(std::string_view payload) {
  const Address plain{};
  if (decode_payload(payload, plain, DataType::kFloat)) return "float";
  if (decode_payload(payload, plain, DataType::kBool)) return "bool";
  return "string";
}

json::Value browsed_tag(const std::string& topic, const Message& m) {
  json::Object t;
  const std::size_t slash = topic.find('/');
  const std::string sample = core::to_utf8_lossy(core::first_chars(m.payload, kSampleChars));
  t.insert_or_assign("address", topic);
  t.insert_or_assign("data_type", guessed_type(m.payload));
  t.insert_or_assign("desc", fmt::format("示例消息：{}", sample));
  t.insert_or_assign("device", topic.substr(0, slash));
  t.insert_or_assign("protocol", "mqtt");
  t.insert_or_assign("source", "device");
  t.insert_or_assign("tag", tag_name_of(topic));
  t.insert_or_assign("unit", "");
  return json::Value(std::move(t));
}

}  // namespace

std::string clock_text(std::chrono::system_clock::time_point t) { return core::format_local(t, "%H:%M:%S"); }

Session& Driver::session_for(const ConnParams& params, Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = now - it->second.used > kSessionIdle ? sessions_.erase(it) : std::next(it);
  }
  Kept& kept = sessions_[params.session_key()];
  if (!kept.session) {
    const std::string id = params.client_id.empty() ? generated_client_id() : params.client_id;
    kept.session = std::make_unique<Session>(params, id, false);
  }
  kept.used = now;
  return *kept.session;
}

json::Value Driver::read(const json::Value& args) {
  const json::Value* raw = args.find("params");
  auto params = read_params(raw != nullptr ? *raw : json::Value());
  if (!params) return offline(std::move(params.error()));
  const std::vector<TagAsk> tags = tags_of(args);
  const Clock::time_point start = Clock::now();
  Session& session = session_for(*params, start);
  std::vector<std::string> topics;
  for (const TagAsk& t : tags) {
    if (t.address) topics.push_back(t.address->topic);
  }
  session.want(topics, start + kReadWait);
  session.forget_older(start - idle_);
  const SessionStatus status = session.status();
  if (!status.connected) {
    return offline(status.settled ? status.reason
                                  : fmt::format("正在连接 MQTT 代理 {}:{}", params->host, params->port));
  }
  const Clock::time_point now = Clock::now();
  json::Object samples;
  for (const TagAsk& t : tags) {
    const std::optional<Message> m = t.address ? session.last(t.address->topic) : std::nullopt;
    samples.insert_or_assign(t.name, sample_of(t, m, *params, now));
  }
  json::Object out;
  out.insert_or_assign("online", true);
  out.insert_or_assign("samples", std::move(samples));
  return json::Value(std::move(out));
}

json::Value Driver::probe(const json::Value& args) {
  const json::Value* raw = args.find("params");
  auto params = read_params(raw != nullptr ? *raw : json::Value());
  json::Object out;
  out.insert_or_assign("time", clock_text(std::chrono::system_clock::now()));
  if (!params) {
    out.insert_or_assign("detail", std::move(params.error()));
    out.insert_or_assign("online", false);
    return json::Value(std::move(out));
  }
  // A client id of its own: the broker would otherwise drop the channel's
  // running session for the probe's.
  const std::string id = params->client_id.empty() ? generated_client_id() : params->client_id + "-probe";
  const Session session(*params, id, false);
  const SessionStatus s = session.wait_settled(Clock::now() + kProbeWait);
  const std::string where = fmt::format("{}:{}", params->host, params->port);
  std::string detail = s.connected ? fmt::format("MQTT 代理 {} 接受了连接（{}）", where, params->version_text())
                       : s.settled ? s.reason
                                   : fmt::format("MQTT 代理 {} 在 {} 毫秒内没有应答", where, kProbeWait.count());
  out.insert_or_assign("detail", std::move(detail));
  out.insert_or_assign("online", s.connected);
  out.insert_or_assign("version", params->version_text());
  return json::Value(std::move(out));
}

json::Value Driver::browse(const json::Value& args) {
  const json::Value* raw = args.find("params");
  auto params = read_params(raw != nullptr ? *raw : json::Value());
  json::Object out;
  json::Array list;
  if (!params) {
    out.insert_or_assign("error", std::move(params.error()));
    out.insert_or_assign("tags", std::move(list));
    return json::Value(std::move(out));
  }
  const std::string filter = params->browse_filter.empty() ? "#" : params->browse_filter;
  const Clock::time_point start = Clock::now();
  Session session(*params, generated_client_id(), true);
  const std::string filters[] = {filter};
  session.want(filters, start + std::chrono::seconds(params->browse_seconds));
  const SessionStatus s = session.status();
  if (s.connected) std::this_thread::sleep_until(start + std::chrono::seconds(params->browse_seconds));
  for (const auto& [topic, m] : session.messages()) list.emplace_back(browsed_tag(topic, m));
  if (!s.connected) out.insert_or_assign("error", s.settled ? s.reason : "MQTT 代理没有应答");
  out.insert_or_assign("tags", std::move(list));
  return json::Value(std::move(out));
}

}  // namespace vexa::plugin::mqtt
