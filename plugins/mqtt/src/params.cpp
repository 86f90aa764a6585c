#include "plugins/mqtt/src/params.hpp"

#include <charconv>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugin::mqtt {
namespace {

namespace json = core::json;

struct Reader {
  const json::Value& params;
  std::string error;

  void text(const char* key, std::string& out) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->is_null()) return;
    if (v->kind() != json::Kind::kString) {
      fail(fmt::format("参数 {} 应当是文本", key));
      return;
    }
    out = std::string(core::trim_unicode(v->as_string()));
  }

  void integer(const char* key, int& out, int min, int max) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->is_null()) return;
    long long n = 0;
    bool ok = false;
    if (v->kind() == json::Kind::kUnsigned) {
      ok = v->as_unsigned() <= static_cast<unsigned long long>(max);
      n = static_cast<long long>(v->as_unsigned());
    } else if (v->kind() == json::Kind::kSigned) {
      ok = true;
      n = v->as_signed();
    } else if (v->kind() == json::Kind::kString) {
      const std::string_view t = core::trim_unicode(v->as_string());
      if (t.empty()) return;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      ok = ec == std::errc() && end == t.data() + t.size();
    }
    if (!ok || n < min || n > max) {
      fail(fmt::format("参数 {} 应当是 {} 到 {} 之间的整数", key, min, max));
      return;
    }
    out = static_cast<int>(n);
  }

  void boolean(const char* key, bool& out) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->is_null()) return;
    if (v->kind() == json::Kind::kBool) {
      out = v->as_bool();
    } else if (v->kind() == json::Kind::kString && (v->as_string() == "true" || v->as_string() == "false")) {
      out = v->as_string() == "true";
    } else {
      fail(fmt::format("参数 {} 应当是 true 或 false", key));
    }
  }

  void fail(std::string why) {
    if (error.empty()) error = std::move(why);
  }
};

}  // namespace

std::string ConnParams::session_key() const {
  json::Object o;
  o.insert_or_assign("ca_file", ca_file);
  o.insert_or_assign("client_id", client_id);
  o.insert_or_assign("host", host);
  o.insert_or_assign("keepalive_s", keepalive_s);
  o.insert_or_assign("max_payload_bytes", max_payload_bytes);
  o.insert_or_assign("password", password);
  o.insert_or_assign("port", port);
  o.insert_or_assign("qos", qos);
  o.insert_or_assign("tls", tls);
  o.insert_or_assign("username", username);
  o.insert_or_assign("version", version);
  return json::to_compact(json::Value(std::move(o)));
}

std::string ConnParams::broker() const { return fmt::format("{}:{}", host, port); }

std::string ConnParams::version_text() const { return version == 5 ? "MQTT 5" : "MQTT 3.1.1"; }

std::expected<ConnParams, std::string> read_params(const json::Value& params) {
  ConnParams p;
  if (params.kind() != json::Kind::kObject) return std::unexpected(std::string("缺少通道连接参数"));
  Reader r{params, {}};
  r.text("host", p.host);
  r.integer("port", p.port, 1, 65535);
  r.text("client_id", p.client_id);
  r.text("username", p.username);
  if (const json::Value* pw = params.find("password"); pw != nullptr && pw->kind() == json::Kind::kString) {
    p.password = pw->as_string();  // a password keeps its blanks
  }
  r.boolean("tls", p.tls);
  r.text("ca_file", p.ca_file);
  std::string version = "3.1.1";
  r.text("mqtt_version", version);
  if (version == "5") {
    p.version = 5;
  } else if (version != "3.1.1") {
    r.fail("参数 mqtt_version 只能是 3.1.1 或 5");
  }
  r.integer("keepalive_s", p.keepalive_s, 5, 3600);
  r.integer("stale_after_s", p.stale_after_s, 1, 86400);
  r.integer("qos", p.qos, 0, 1);
  r.text("browse_filter", p.browse_filter);
  r.integer("browse_seconds", p.browse_seconds, 1, 10);
  int payload = static_cast<int>(p.max_payload_bytes);
  r.integer("max_payload_bytes", payload, 1024, static_cast<int>(ConnParams::kMaxPayloadLimit));
  p.max_payload_bytes = static_cast<std::size_t>(payload);
  int text = static_cast<int>(p.max_string_bytes);
  r.integer("max_string_bytes", text, 16, static_cast<int>(ConnParams::kMaxStringLimit));
  p.max_string_bytes = static_cast<std::size_t>(text);
  if (p.host.empty()) r.fail("缺少 MQTT 代理地址（host）");
  if (!r.error.empty()) return std::unexpected(std::move(r.error));
  return p;
}

}  // namespace vexa::plugin::mqtt
