#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// The request readers that handlers use before their own logic runs. Their
// refusals are plain text ("text/plain; charset=utf-8"), not the JSON error
// object of the REST endpoints, and write no log.

// What a JSON parse callback reports when the body does not become a record.
struct JsonFailure {
  enum class Kind {
    kSyntax,  // not well-formed JSON: 400
    kShape,   // well-formed JSON that does not fit the record: 422
  };
  Kind kind;
  std::string detail;  // the parser's own text, e.g. "missing field `name` at line 1 column 2"
  // The member a shape failure names (core::json::ReadError::field()); empty
  // when it names none.
  std::string field;
};

// The header of a 422 refusal that names the member the body reader refused,
// percent-encoded (UTF-8), so that a client need not read it from the text.
inline constexpr std::string_view kErrorFieldHeader = "x-error-field";

// True for "application/json" and "application/<anything>+json", with any
// parameters, letters in any case.
bool has_json_content_type(const Headers& headers);

// The whole body, or the refusal: 413 "Failed to buffer the request body:
// length limit exceeded" when it was over the route's limit (or is kept in a
// body file, which no buffering reader takes), 400 "Failed to buffer the
// request body: <reason>" when it could not be read.
std::expected<std::string_view, Response> read_body(const Request& req);

// The refusal of a body that was not read whole (`status` kTooLarge or
// kUnreadable with `reason`), as read_body() answers it.
Response refuse_unread_body(BodyStatus status, std::string_view reason);

// Where a handler of a spooling route (BodyUse::kSpool) reads its body from:
// memory or a body file, each read at an offset. Valid while its request is.
class BodySource {
 public:
  explicit BodySource(const Request& req) : memory_(req.body), file_(req.body_file) {}
  std::uint64_t size() const { return file_ ? file_->size() : memory_.size(); }
  // Up to `out.size()` bytes from `offset`: the count (0 at the end), or -errno.
  long read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  std::string_view memory_;
  std::shared_ptr<const BodyFile> file_;
};

// The body of a spooling route, or the refusal of read_body().
std::expected<BodySource, Response> read_spooled_body(const Request& req);

// The refusals of the JSON body reader and the query reader.
Response refuse_missing_json_content_type();       // 415
Response refuse_json(const JsonFailure& failure);  // 400 or 422 (with kErrorFieldHeader)
Response refuse_query(std::string_view detail);    // 400 "Failed to deserialize query string: ..."

// The JSON body reader: checks the content type (415), buffers the body (413,
// 400), then hands the text to `parse`, a callable
// `std::expected<T, JsonFailure>(std::string_view)` (400, 422).
template <typename Parse>
auto read_json(const Request& req, Parse&& parse)
    -> std::expected<typename std::invoke_result_t<Parse&, std::string_view>::value_type, Response> {
  if (!has_json_content_type(req.headers)) return std::unexpected(refuse_missing_json_content_type());
  auto body = read_body(req);
  if (!body) return std::unexpected(std::move(body.error()));
  auto parsed = parse(*body);
  if (!parsed) return std::unexpected(refuse_json(parsed.error()));
  return std::move(*parsed);
}

// The failure of a JSON body read, in the classes the body reader answers:
// malformed or cut-short text is a syntax failure, a value that does not fit
// the record a shape failure (with the path of the field that failed).
JsonFailure json_failure(const core::json::ReadError& error);

// The JSON body reader for any type the JSON core can read (records, lists,
// values): read_json() with the body read as bytes.
template <typename T>
std::expected<T, Response> read_json_body(const Request& req) {
  return read_json(req, [](std::string_view body) -> std::expected<T, JsonFailure> {
    auto parsed = core::json::read_bytes<T>(body);
    if (!parsed) return std::unexpected(json_failure(parsed.error()));
    return std::move(*parsed);
  });
}

// The pairs of an application/x-www-form-urlencoded query string, decoded
// ('+' is a space, then percent-decoding); empty pieces are skipped. Values
// may be any byte string; callers that need UTF-8 check it.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// One pair of query_pairs() with what the decoding hides: whether the raw
// value began with '+', which the decoded value shows as a blank.
struct QueryPair {
  std::string key;
  std::string value;
  bool raw_plus_first = false;
};
std::vector<QueryPair> query_pairs_marked(std::string_view query);

}  // namespace vexa::server::net
