/*
 * Converts the bytes of an HTTP answer to UTF-8 by the charset named in its content type. The
 * charset name is picked out of the header first; UTF-8, a missing name and a name iconv does not
 * know all take the lossy UTF-8 path, and the rest goes through iconv in chunks. Bad input costs
 * replacement characters and does not make the call fail.
 */
#include "vexa-agent/src/http_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "vexa-core/src/text.hpp"

namespace vexa::agent::model {

namespace {

// The value of the `charset` parameter, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type) {
  // The text before the first semicolon is the media type and is not examined. The first `charset`
  // parameter wins: `text/html; charset="GBK"` gives GBK.
  for (std::size_t semi = content_type.find(';'); semi != std::string_view::npos;
       semi = content_type.find(';', semi + 1)) {
    std::string_view param = content_type.substr(semi + 1);
    param = param.substr(0, param.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !core::iequals_ascii(param.substr(0, eq), "charset")) continue;
    std::string_view value = param.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Closes the descriptor on every way out, including an exception while the output grows. It must
// hold only a descriptor that iconv_open really returned.
struct IconvCloser {
  iconv_t cd;
  ~IconvCloser() { iconv_close(cd); }
};

std::string through_iconv(iconv_t cd, std::string_view bytes) {
  std::string out;
  char* in = const_cast<char*>(bytes.data());  // iconv does not write to its input
  std::size_t in_left = bytes.size();
  std::array<char, 4096> buffer;
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
    // E2BIG only means that the 4096-byte buffer is full; iconv has already advanced `in` and
    // `in_left`, so the next pass carries on from there.
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An undecodable or cut-off sequence: one replacement, then go on after it.
    core::append_utf8(out, U'\uFFFD');
    // Stepping over one byte guarantees progress, since iconv stops in front of the bad sequence
    // and would report it again. The call with null arguments then puts the converter back into
    // its initial state.
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  const auto charset = charset_of(content_type);
  if (!charset || core::iequals_ascii(*charset, "utf-8") || core::iequals_ascii(*charset, "utf8")) {
    return core::to_utf8_lossy(bytes);
  }
  const iconv_t cd = iconv_open("UTF-8", charset->c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return core::to_utf8_lossy(bytes);
  const IconvCloser closer{cd};
  return through_iconv(cd, bytes);
}

}  // namespace vexa::agent::model
