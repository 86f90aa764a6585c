#include "vexa-server/src/notify/send.hpp"

#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_tree.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-http/src/curl_library.hpp"

namespace vexa::server::notify {

namespace json = core::json;

RobotHosts robot_hosts(const http::EnvLookup& env) {
  RobotHosts hosts;
  if (!env) return hosts;
  if (auto v = env("VEXA_NOTIFY_WECOM_URL"); v && !v->empty()) hosts.wecom = *v;
  if (auto v = env("VEXA_NOTIFY_DINGTALK_URL"); v && !v->empty()) hosts.dingtalk = *v;
  return hosts;
}

namespace {

// Percent-encodes all but the unreserved characters of RFC 3986.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

std::string compact(json::Object o) { return json::to_compact(json::Value(std::move(o))); }

json::Object object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// The lines of the text after its first, which says again what the title
// says.
std::string_view body_lines(const NewMessage& m) {
  const std::string_view text = m.text;
  const auto first = text.find('\n');
  return first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
}

// The robots' markdown: the title bold, then the lines of the text.
std::string markdown_of(const NewMessage& m) {
  const std::string out = "**" + m.title + "**\n" + std::string(body_lines(m));
  std::string md;
  for (const char ch : out) {
    if (ch == '\n') md += "  \n";  // a hard line break in markdown
    else md += ch;
  }
  return md;
}

http::HttpRequest post_json(std::string url, std::string body, long timeout_ms) {
  http::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.add("Content-Type", "application/json; charset=utf-8");
  r.body = std::move(body);
  r.timeout = std::chrono::milliseconds(timeout_ms);
  r.max_body_bytes = 64 * 1024;
  return r;
}

}  // namespace

std::string webhook_signature(std::string_view secret, std::string_view body) {
  return "sha256=" + core::hex_encode(core::hmac_sha256(secret, body));
}

std::string dingtalk_sign(std::int64_t timestamp_ms, std::string_view secret) {
  const std::string to_sign = fmt::format("{}\n{}", timestamp_ms, secret);
  return percent_encode(core::base64_encode(core::hmac_sha256(secret, to_sign)));
}

std::string feishu_sign(std::int64_t timestamp_s, std::string_view secret) {
  return core::base64_encode(core::hmac_sha256(fmt::format("{}\n{}", timestamp_s, secret), ""));
}

http::HttpRequest web_request(const Channel& c, const Message& message, const RobotHosts& hosts, std::int64_t now_ms) {
  const NewMessage& m = message.content;
  constexpr long kRobotTimeoutMs = 10000;
  if (c.kind == "webhook") {
    http::HttpRequest r = post_json(c.url.value_or(""), m.body, static_cast<long>(c.timeout_ms.value_or(5000)));
    if (c.secret && !c.secret->empty()) r.headers.add("X-Vexa-Signature", webhook_signature(*c.secret, m.body));
      // g++ 12 at -O3 takes the move of the id's short string into the header
      // list for a read past its end (a known false -Warray-bounds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wrestrict"
    r.headers.add("X-Vexa-Message-Id", std::to_string(message.id));
#pragma GCC diagnostic pop
    return r;
  }
  if (c.kind == "wecom") {
    const std::string body = compact(
        object_of({{"msgtype", "markdown"}, {"markdown", json::Value(object_of({{"content", markdown_of(m)}}))}}));
    return post_json(hosts.wecom + "/cgi-bin/webhook/send?key=" + percent_encode(c.key.value_or("")), body,
                     kRobotTimeoutMs);
  }
  if (c.kind == "dingtalk") {
    std::string url = hosts.dingtalk + "/robot/send?access_token=" + percent_encode(c.access_token.value_or(""));
    if (c.secret && !c.secret->empty()) {
      url += fmt::format("&timestamp={}&sign={}", now_ms, dingtalk_sign(now_ms, *c.secret));
    }
    const std::string body =
        compact(object_of({{"msgtype", "markdown"},
                           {"markdown", json::Value(object_of({{"title", m.title}, {"text", markdown_of(m)}}))}}));
    return post_json(std::move(url), body, kRobotTimeoutMs);
  }
  // feishu: a text message; its members in the order of the robot's
  // documentation.
  json::Object o;
  if (c.secret && !c.secret->empty()) {
    const std::int64_t ts = now_ms / 1000;
    o.push_back("timestamp", json::Value(std::to_string(ts)));
    o.push_back("sign", json::Value(feishu_sign(ts, *c.secret)));
  }
  o.push_back("msg_type", json::Value("text"));
  o.push_back("content", json::Value(object_of({{"text", m.title + "\n" + std::string(body_lines(m))}})));
  return post_json(c.url.value_or(""), compact(std::move(o)), kRobotTimeoutMs);
}

core::Result<void> judge_answer(const Channel& c, const http::HttpResult& result) {
  if (!result) return core::fail("发送失败：" + result.error().text, core::ErrorKind::kPeer);
  if (result->status / 100 != 2) {  // any 2xx delivers
    return core::fail(fmt::format("接收方回答 HTTP {}", result->status), core::ErrorKind::kPeer);
  }
  if (c.kind == "webhook") return {};
  // The robots answer 200 with an error code in the body.
  auto v = json::parse_value(result->body);
  if (!v) return core::fail("机器人的回答不是 JSON", core::ErrorKind::kPeer);
  for (const char* key : {"errcode", "code", "StatusCode"}) {
    const json::Value* code = v->find(key);
    if (code && code->is_number() && code->as_double() != 0) {
      const json::Value* msg = v->find(c.kind == "feishu" ? "msg" : "errmsg");
      return core::fail(
          fmt::format("机器人拒绝：{} {}", key, msg && msg->kind() == json::Kind::kString ? msg->as_string() : ""),
          core::ErrorKind::kPeer);
    }
  }
  return {};
}

namespace {

std::string encoded_word(std::string_view text) { return "=?UTF-8?B?" + core::base64_encode(text) + "?="; }

// Base64 in lines of 76 characters, as MIME wants it.
std::string mime_base64(std::string_view text) {
  const std::string b = core::base64_encode(text);
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>\n"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string mail_text(const Channel& c, const Message& message, const std::vector<std::string>& to) {
  const NewMessage& m = message.content;
  const std::string boundary = fmt::format("=_orvanta_{}", message.id);
  std::string to_line;
  for (const std::string& a : to) to_line += (to_line.empty() ? "" : ", ") + a;
  std::string out;
  out += "From: " + c.from.value_or("") + "\r\n";
  out += "To: " + to_line + "\r\n";
  out += "Subject: " + encoded_word(m.title) + "\r\n";
  out += "Date: " + core::format_utc(core::from_unix_ms(message.created_at_ms), "%a, %d %b %Y %H:%M:%S +0000") + "\r\n";
  out += fmt::format("Message-ID: <orvanta.{}.{}@{}>\r\n", message.id, message.created_at_ms, "orvanta.local");
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += mime_base64(m.title + "\n\n" + m.text);
  out += "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out +=
      mime_base64("<html><body><h3>" + html_escape(m.title) + "</h3><p>" + html_escape(m.text) + "</p></body></html>");
  out += "--" + boundary + "--\r\n";
  return out;
}

struct Upload {
  std::string_view rest;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* up = static_cast<Upload*>(data);
  const std::size_t n = std::min(size * count, up->rest.size());
  std::memcpy(buffer, up->rest.data(), n);
  up->rest.remove_prefix(n);
  return n;
}

}  // namespace

core::Result<void> send_mail(const Channel& c, const Message& message, const std::string& ca_file, long timeout_ms) {
  auto lib = http::curl_library();
  if (!lib) return core::fail(std::move(lib.error()));
  const http::CurlLibrary& api = **lib;
  const std::vector<std::string>& to =
      message.content.to.empty() ? c.to.value_or(std::vector<std::string>{}) : message.content.to;
  if (to.empty()) return core::fail("没有收件人", core::ErrorKind::kInvalid);
  const std::unique_ptr<CURL, void (*)(CURL*)> h(api.easy_init(), api.easy_cleanup);
  if (!h) return core::fail("无法初始化邮件发送", core::ErrorKind::kInternal);
  const std::string security = c.security.value_or("none");
  const std::string url =
      fmt::format("{}://{}:{}", security == "smtps" ? "smtps" : "smtp", c.host.value_or(""), c.port.value_or(25));
  const std::string from = "<" + c.from.value_or("") + ">";
  curl_slist* rcpt = nullptr;
  for (const std::string& a : to) rcpt = api.slist_append(rcpt, ("<" + a + ">").c_str());
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt_list(rcpt, api.slist_free_all);
  const std::string text = mail_text(c, message, to);
  Upload upload{text};
  char error[CURL_ERROR_SIZE] = {0};
  api.easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
  api.easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  api.easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  api.easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
  api.easy_setopt(h.get(), CURLOPT_PROXY, "");
  if (security == "starttls") api.easy_setopt(h.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!ca_file.empty()) api.easy_setopt(h.get(), CURLOPT_CAINFO, ca_file.c_str());
  if (c.user && !c.user->empty()) {
    api.easy_setopt(h.get(), CURLOPT_USERNAME, c.user->c_str());
    api.easy_setopt(h.get(), CURLOPT_PASSWORD, c.password.value_or("").c_str());
  }
  api.easy_setopt(h.get(), CURLOPT_MAIL_FROM, from.c_str());
  api.easy_setopt(h.get(), CURLOPT_MAIL_RCPT, rcpt_list.get());
  api.easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
  api.easy_setopt(h.get(), CURLOPT_READFUNCTION, read_upload);
  api.easy_setopt(h.get(), CURLOPT_READDATA, &upload);
  api.easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  const CURLcode rc = api.easy_perform(h.get());
  if (rc != CURLE_OK) {
    return core::fail(fmt::format("邮件发送失败：{}", error[0] ? error : api.easy_strerror(rc)),
                      core::ErrorKind::kPeer);
  }
  return {};
}

}  // namespace vexa::server::notify
