#include "vexa-model/src/zentra_url.hpp"

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"

namespace vexa::model::zentra {
namespace {

constexpr std::string_view kHttp = "http://";

// The address as the messages quote it: as given, credentials hidden.
std::string shown(std::string_view input, bool prefixed) {
  if (!prefixed) return core::redact_url_credentials(input);
  std::string redacted = core::redact_url_credentials(std::string(kHttp) + std::string(input));
  return redacted.substr(kHttp.size());
}

}  // namespace

std::expected<std::string, CollectError> check_url(std::string_view text) {
  const std::string_view input = core::trim_unicode(text);
  if (input.empty()) {
    return std::unexpected(CollectError::config("ZENTRA 地址不能为空（示例：http://192.168.1.20:8080）"));
  }
  const bool prefixed = input.find("://") == std::string_view::npos;
  const std::string candidate = prefixed ? std::string(kHttp) + std::string(input) : std::string(input);
  const auto url = core::parse_url(candidate);
  if (!url) return std::unexpected(CollectError::config("ZENTRA 地址格式无效：" + shown(input, prefixed)));
  if ((url->scheme != "http" && url->scheme != "https") || !url->has_host()) {
    return std::unexpected(CollectError::config("ZENTRA 地址必须为有效的 http/https 地址：" + shown(input, prefixed)));
  }
  std::string out = url->href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace vexa::model::zentra
