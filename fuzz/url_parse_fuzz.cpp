// Runs the URL parser, the resolution of references against a few bases and
// the credential redaction over arbitrary input. Besides crashes and
// sanitizer reports it checks that the serialised form of a parsed or
// resolved URL parses again to the same text.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexa-core/src/url.hpp"

namespace {

void expect_stable(const vexa::core::Url& url) {
  const std::string href = url.href();
  const auto again = vexa::core::parse_url(href);
  if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)vexa::core::redact_url_credentials(input);
  static const std::array<vexa::core::Url, 4> bases = {
      *vexa::core::parse_url("https://plugins.example.com/idx/index.json?v=1#top"),
      *vexa::core::parse_url("foo://h/a/b"), *vexa::core::parse_url("file:///etc/hosts"),
      *vexa::core::parse_url("mailto:ops@example.com")};
  for (const auto& base : bases) {
    if (const auto resolved = vexa::core::resolve_url(base, input)) expect_stable(*resolved);
  }
  if (const auto url = vexa::core::parse_url(input)) expect_stable(*url);
  return 0;
}
