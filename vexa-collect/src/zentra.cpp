/*
 * Reads values from the gateway over HTTP POST and turns its answers into samples or a
 * CollectError. A read starts in parse_values(), which wraps the names in a JSON body and awaits
 * post_json(); that builds the request, sends it through the client's HTTP handle and maps a
 * failure, a status or a body to an error or an object. The tag table found in that object then
 * goes entry by entry through item_sample(), which leans on the tolerant conversions declared in
 * the header. Apart from the trace counter and what copies of a client share, nothing is kept
 * between requests.
 */
#include "vexa-collect/src/zentra.hpp"

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-http/src/status_line.hpp"
#include "vexa-model/src/zentra_url.hpp"

namespace vexa::collect::zentra {
namespace {

using model::CollectError;
namespace json = core::json;

// create() applies this floor once, so build_request() can pass client.timeout() on as it is, even
// when a caller gave zero or a negative time.
constexpr std::chrono::milliseconds kMinTimeout{500};
constexpr std::size_t kPreviewChars = 120;

std::atomic<std::uint64_t> g_trace_counter{1};

// The first `n` code points of valid UTF-8 `s`.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t c = 0;
    const std::size_t len = core::decode_utf8(s, i, c);
    // A step of one byte on a zero length keeps the loop moving. With "ab中" and n = 3 the cut
    // falls after byte 5, never inside the three-byte character.
    i += len == 0 ? 1 : len;
  }
  return s.substr(0, i);
}

http::HttpRequest build_request(const ZentraClient& client, std::string_view path,
                                const std::optional<json::Value>& body) {
  http::HttpRequest req;
  req.method = "POST";
  // Nothing is put between the two parts, and base_url() has no trailing slash, so `path` must
  // bring its own leading one.
  req.url = client.base_url() + std::string(path);
  req.headers.add("Accept", "application/json");
  // The number is drawn while building, so a request that later fails has used one up too.
  req.headers.add("traceId", "orvanta_" + std::to_string(next_trace_number()));
  if (body) {
    req.headers.add("Content-Type", "application/json");
    req.body = json::to_compact(*body);
  }
  req.timeout = client.timeout();
  req.skip_error_body = true;
  req.too_large_text = "响应体超过大小上限";
  return req;
}

CollectError failure_error(const ZentraClient& client, const http::HttpFailure& f) {
  // A non-zero status means the answer had begun, so this test comes first: a timeout while
  // reading the body is reported as a read failure, not as a failure to connect.
  if (f.status != 0) return CollectError::comm(fmt::format("读取 ZENTRA 响应失败：{}", f.text));
  const std::string shown = core::redact_url_credentials(client.base_url());
  if (f.kind == http::HttpFailureKind::kTimeout) return CollectError::comm(fmt::format("连接 ZENTRA（{}）超时", shown));
  return CollectError::comm(fmt::format("无法连接 ZENTRA（{}）：{}", shown, f.text));
}

// Bytes that are not UTF-8 are replaced before parsing, which also gives first_chars() the valid
// text it requires. `trimmed` is a view into `text`, so `text` must stay alive until the preview
// is formatted.
std::expected<json::Object, CollectError> decode_answer(std::string_view body) {
  const std::string text = core::to_utf8_lossy(body);
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty()) return json::Object{};
  auto parsed = json::parse_value(trimmed);
  if (!parsed) {
    return std::unexpected(
        CollectError::protocol(fmt::format("ZENTRA 响应不是合法 JSON：{}", first_chars(trimmed, kPreviewChars))));
  }
  if (parsed->kind() != json::Kind::kObject) {
    return std::unexpected(CollectError::protocol("ZENTRA 响应顶层必须是 JSON 对象"));
  }
  return std::move(parsed->as_object());
}

// A bare item is its own value: 5 gives 5 with good quality, while null or a blank string gives
// kNotInited. For an object the quality decides: {"data":3,"quality":1} yields kNotExist and no
// value. Good quality without a value key stays good, with the value empty.
LiveSample item_sample(const std::string& name, const json::Value& item, const std::string& stamp) {
  static constexpr std::string_view kValueKeys[] = {"data", "value", "Value"};
  static constexpr std::string_view kQualityKeys[] = {"quality", "Quality"};
  static constexpr std::string_view kTimeKeys[] = {"timestamp", "time"};
  LiveSample s;
  s.name = name;
  s.updated_at = stamp;
  if (item.kind() != json::Kind::kObject) {
    s.value = parse_point_value(item);
    s.quality = s.value ? model::Quality::kGood : model::Quality::kNotInited;
    return s;
  }
  const json::Object& o = item.as_object();
  const json::Value* source = first_present(o, kValueKeys);
  s.quality = parse_quality(first_present(o, kQualityKeys));
  if (s.quality == model::Quality::kGood && source != nullptr) s.value = parse_point_value(*source);
  if (const json::Value* t = first_present(o, kTimeKeys)) {
    // A time that cannot be read leaves the stamp of the read in place.
    if (auto text = parse_time_text(*t)) s.updated_at = std::move(*text);
  }
  return s;
}

}  // namespace

ZentraClient::ZentraClient(std::string base_url, std::chrono::milliseconds timeout,
                           std::shared_ptr<http::HttpClient> http)
    : base_url_(std::move(base_url)),
      timeout_(timeout),
      http_(std::move(http)),
      credit_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

std::expected<ZentraClient, CollectError> ZentraClient::create(std::string_view address,
                                                               std::chrono::milliseconds timeout,
                                                               core::BlockingPool pool) {
  // The address is checked first, so a bad one fails before an HTTP client is made.
  auto url = model::zentra::check_url(address);
  if (!url) return std::unexpected(std::move(url.error()));
  auto http = http::make_http_client(std::move(pool));
  if (!http)
    return std::unexpected(CollectError::config(fmt::format("创建 HTTP 客户端失败：{}", http.error().message())));
  std::shared_ptr<http::HttpClient> shared(std::move(*http));
  return ZentraClient(std::move(*url), std::max(timeout, kMinTimeout), std::move(shared));
}

// Relaxed order is enough: callers need distinct numbers, and no other data is published through
// the counter.
std::uint64_t next_trace_number() { return g_trace_counter.fetch_add(1, std::memory_order_relaxed); }

asio::awaitable<std::expected<json::Object, CollectError>> post_json(const ZentraClient& client, std::string path,
                                                                     std::optional<json::Value> body) {
  http::HttpRequest req = build_request(client, path, body);
  http::HttpResult result = co_await client.http().send(std::move(req));
  if (!result) co_return std::unexpected(failure_error(client, result.error()));
  if (!http::success_status(result->status)) {
    // Names the path only, so no credentials from the base URL can reach this text.
    co_return std::unexpected(CollectError::comm(fmt::format("ZENTRA 返回 HTTP {}（{}）", result->status, path)));
  }
  co_return decode_answer(result->body);
}

asio::awaitable<std::expected<LiveSampleMap, CollectError>> parse_values(const ZentraClient& client, std::string path,
                                                                         std::vector<std::string> names) {
  json::Array list;
  list.reserve(names.size());
  for (std::string& n : names) list.emplace_back(std::move(n));
  json::Object request;
  request.insert_or_assign("tagNames", json::Value(std::move(list)));
  std::optional<json::Value> body(json::Value(std::move(request)));
  auto answer = co_await post_json(client, std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  const json::Object* payload = &*answer;
  // The table may sit under "body" or at the top level; a "body" of another kind is ignored.
  // `payload` points into `answer`, which therefore has to outlive the loop below.
  if (const json::Value* b = answer->find("body"); b != nullptr && b->kind() == json::Kind::kObject) {
    payload = &b->as_object();
  }
  static constexpr std::string_view kTableKeys[] = {"tagDatas", "TagDatas"};
  const json::Value* table = first_present(*payload, kTableKeys);
  // An empty answer object ends here as a protocol error, whereas an empty table passes and gives
  // an empty map.
  if (table == nullptr || table->kind() != json::Kind::kObject) {
    co_return std::unexpected(CollectError::protocol("ZENTRA 读值返回缺少 tagDatas 对象"));
  }
  // Taken once, so all entries without a time of their own carry the same one.
  const std::string stamp = core::format_local(std::chrono::system_clock::now(), "%H:%M:%S");
  LiveSampleMap out;
  for (const json::Member& m : table->as_object()) {
    out.insert_or_assign(m.key, item_sample(m.key, m.value, stamp));
  }
  co_return out;
}

}  // namespace vexa::collect::zentra
