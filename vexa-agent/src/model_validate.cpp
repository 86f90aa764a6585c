/*
 * Checks a draft connection rule by rule and hands back its cleaned model IDs.
 * validate_model_draft() runs three checks on the draft, then trims the IDs and checks the result;
 * each check returns the message of its first broken rule, or nothing. The order counts: the
 * thinking protocol test, for one, relies on an API kind already found to be known.
 */
#include "vexa-agent/src/model_validate.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "vexa-agent/src/model_summary.hpp"
#include "vexa-agent/src/model_thinking.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::agent::model {

namespace {

using Verdict = std::optional<std::string>;  // the message of a failed rule

constexpr std::size_t kMaxNameChars = 40;
constexpr std::uint64_t kMinTimeoutMs = 1000;
constexpr std::uint64_t kMaxTimeoutMs = 120000;
constexpr std::size_t kMaxModelIds = 12;
constexpr std::size_t kMaxModelIdChars = 120;
constexpr std::array<std::string_view, 3> kApiKinds = {"chat-completions", "responses", "anthropic"};
constexpr std::array<std::string_view, 7> kThinkingTiers = {"minimal", "low", "medium", "high", "extra", "max", "on"};

template <typename Range, typename T>
bool holds(const Range& range, const T& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

Verdict check_name(const ModelDraft& d) {
  if (core::trim_unicode(d.name).empty()) return "给模型起个名字";
  // Counts the name as typed: outer white space, ignored by the blank test above, uses up part of
  // the 40.
  if (core::char_count(d.name) > kMaxNameChars) return "名字太长了，40 字以内";
  if (!holds(kApiKinds, std::string_view(d.api))) return "不认识的 API 类型";
  return std::nullopt;
}

// The scheme goes first: plain http to a host that is not local fails here
// even when the address also carries credentials.
Verdict check_address(const ModelDraft& d) {
  // Trimmed for the parse only; the draft keeps its text.
  const auto url = core::parse_url(core::trim_unicode(d.base_url));
  if (!url) return kBadUrlMessage;
  if (url->scheme == "http") {
    if (!is_local_host(url->host) && !d.allow_http) {
      return "这是明文 http 地址，密钥和对话内容会被窃听；确认风险后勾选继续，或改用 https";
    }
  } else if (url->scheme != "https") {
    return fmt::format("不支持 {} 协议，只认 http 和 https", url->scheme);
  }
  if (url->has_credentials()) return "地址里不要带账号密码，密钥填在 API Key 那一栏";
  if (url->fragment) return "地址里不要带 # 后面的内容";
  return std::nullopt;
}

Verdict check_options(const ModelDraft& d) {
  // all_of() is true for an empty list, so without this test an empty one would be reported as a
  // wrong default window below.
  if (d.context_tiers.empty()) return "至少勾一档支持的上下文窗口";
  if (!std::ranges::all_of(d.context_tiers, [](std::uint32_t t) { return holds(kContextTiers, t); })) {
    return "上下文窗口档位里有不认识的选项";
  }
  // For a model stored with these values, effective_context_tokens() then gives the default window
  // itself and does not fall back to the largest tier.
  if (!holds(d.context_tiers, d.context_tokens)) return "默认上下文窗口要在勾选的档位里";
  // Both ends are allowed, and an absent time-out passes.
  if (d.timeout_ms && (*d.timeout_ms < kMinTimeoutMs || *d.timeout_ms > kMaxTimeoutMs)) {
    return "超时要在 1000 到 120000 毫秒之间";
  }
  if (!std::ranges::all_of(d.reasoning,
                           [](const std::string& t) { return holds(kThinkingTiers, std::string_view(t)); })) {
    return "思考档位里有不认识的选项";
  }
  // An empty protocol passes and leaves the choice to thinking_protocol().
  if (!d.thinking.empty() && !holds(allowed_thinking_protocols(d.api), std::string_view(d.thinking))) {
    return "这个接口用不了选的思考协议";
  }
  return std::nullopt;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool well_formed_id(std::string_view id) {
  if (core::char_count(id) > kMaxModelIdChars) return false;
  for (std::size_t pos = 0; pos < id.size();) {
    char32_t c;
    const std::size_t len = core::decode_utf8(id, pos, c);
    if (len == 0) {
      // A byte that does not decode is stepped over alone; adding its length of 0 would keep the
      // loop at the same place for ever.
      ++pos;
      continue;
    }
    if (core::is_unicode_white_space(c) || is_control(c)) return false;
    pos += len;
  }
  return true;
}

Verdict check_model_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return "至少填一个模型 ID";
  if (ids.size() > kMaxModelIds) return "一次最多添加 12 个模型 ID";
  if (!std::ranges::all_of(ids, [](const std::string& id) { return well_formed_id(id); })) {
    return "模型 ID 不对：不能有空格、换行，长度 120 以内";
  }
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    // Case is folded for the comparison only: "M1" and "m1" clash, while the returned IDs keep
    // their spelling.
    if (!seen.insert(core::unicode_lower(id)).second) return "模型 ID 有重复";
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::vector<std::string>> validate_model_draft(const ModelDraft& draft) {
  for (const auto check : {check_name, check_address, check_options}) {
    if (Verdict v = check(draft)) return core::fail(std::move(*v), core::ErrorKind::kInvalid);
  }
  // Trimming comes before the checks, so blank entries do not count towards the 12, and " a" and
  // "a" are duplicates.
  std::vector<std::string> ids = trimmed_model_ids(draft.model_ids);
  if (Verdict v = check_model_ids(ids)) return core::fail(std::move(*v), core::ErrorKind::kInvalid);
  return ids;
}

}  // namespace vexa::agent::model
