#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-server/src/notify/outbox.hpp"
#include "vexa-server/src/notify/settings.hpp"

// How one stored message leaves by one channel: the HTTP request of the web
// channels (webhook, 企业微信, 钉钉 and 飞书 robots) with their signatures,
// the judgement of their answers, and the e-mail through SMTP.
namespace vexa::server::notify {

// Where the robots of 企业微信 and 钉钉 are reached: their real hosts, unless
// the environment names others (VEXA_NOTIFY_WECOM_URL,
// VEXA_NOTIFY_DINGTALK_URL: a base address such as "http://127.0.0.1:9000",
// for tests against a local receiver). 飞书 robots are reached at the
// channel's own `url`.
struct RobotHosts {
  std::string wecom = "https://qyapi.weixin.qq.com";
  std::string dingtalk = "https://oapi.dingtalk.com";
};
RobotHosts robot_hosts(const http::EnvLookup& env);

// "sha256=" and the lower-case hex HMAC-SHA-256 of `body` under `secret`.
std::string webhook_signature(std::string_view secret, std::string_view body);
// The 钉钉 加签: base64 of the HMAC-SHA-256 of "<ms>\n<secret>" under
// `secret`, percent-encoded for the query.
std::string dingtalk_sign(std::int64_t timestamp_ms, std::string_view secret);
// The 飞书 签名校验: base64 of the HMAC-SHA-256 of the empty message under
// the key "<s>\n<secret>".
std::string feishu_sign(std::int64_t timestamp_s, std::string_view secret);

// The POST that delivers `message` by the web channel `channel` at `now_ms`
// (the robots' signatures are made for that instant).
http::HttpRequest web_request(const Channel& channel, const Message& message, const RobotHosts& hosts,
                              std::int64_t now_ms);
// Success for a 2xx answer whose body, when it is a robot's, reports no
// error code; else the reason, for the outbox.
core::Result<void> judge_answer(const Channel& channel, const http::HttpResult& result);

// Sends `message` by the e-mail channel: SMTP through libcurl (plain,
// STARTTLS or SMTPS, with a login when `user` is set), a plain-text and an
// HTML part, to the message's recipients or else the channel's. `ca_file`:
// the trusted roots, the system's when empty. Blocks for at most
// `timeout_ms`.
core::Result<void> send_mail(const Channel& channel, const Message& message, const std::string& ca_file,
                             long timeout_ms);

}  // namespace vexa::server::notify
