#include "vexa-server/src/net/compress.hpp"

#include <zlib.h>

#include <limits>

#include "vexa-core/src/text.hpp"

namespace vexa::server::net {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of one coding entry such as "gzip;q=0.5"; a weight that does
// not parse counts as 1, the default.
bool weight_is_zero(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    const auto param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const auto value = trim(param.substr(2));
    return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

bool is_json(const Response& res) {
  const auto type = res.headers.get("content-type");
  return type && core::ascii_lower(*type).starts_with("application/json");
}

}  // namespace

bool accepts_gzip(const Headers& request_headers) {
  bool gzip_named = false;
  bool gzip_ok = false;
  bool star_ok = false;
  for (auto value : request_headers.get_all("accept-encoding")) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      const auto entry = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      const auto semi = entry.find(';');
      const auto coding = core::ascii_lower(trim(entry.substr(0, semi)));
      const bool ok = !weight_is_zero(semi == std::string_view::npos ? std::string_view() : entry.substr(semi + 1));
      if (coding == "gzip" || coding == "x-gzip") {
        gzip_named = true;
        gzip_ok = gzip_ok || ok;
      } else if (coding == "*") {
        star_ok = star_ok || ok;
      }
    }
  }
  return gzip_named ? gzip_ok : star_ok;
}

std::optional<std::string> gzip(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max() / 2) return std::nullopt;
  z_stream zs{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate
  // stream. The fastest level: JSON shrinks about tenfold even so, and the
  // work runs on the connection's thread.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  // The bound is about the input's size: a kept stream keeps only its own.
  out.shrink_to_fit();
  return out;
}

bool compressible(const Response& res) {
  if (res.static_body || res.on_websocket || res.on_event_stream) return false;
  return res.body_bytes().size() > kCompressAbove && !res.headers.contains("content-encoding") && is_json(res);
}

void compress_large_json(Response& res, bool client_accepts_gzip) {
  if (!compressible(res)) return;
  res.headers.add("vary", "Accept-Encoding");
  if (!client_accepts_gzip) return;
  auto packed = gzip(res.body_bytes());
  if (!packed) return;
  res.body = std::move(*packed);
  res.shared_body.reset();
  res.headers.add("content-encoding", "gzip");
}

}  // namespace vexa::server::net
