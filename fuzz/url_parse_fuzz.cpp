// Runs the URL parser and the credential redaction over arbitrary input.
// Besides crashes and sanitizer reports it checks that the serialised form of
// a parsed URL parses again to the same text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexa-core/src/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)vexa::core::redact_url_credentials(input);
  const auto url = vexa::core::parse_url(input);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = vexa::core::parse_url(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
