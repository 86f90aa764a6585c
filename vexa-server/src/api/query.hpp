#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

// The typed readers of a request's query string
// (application/x-www-form-urlencoded). A key that is absent reads as
// nullopt; a value that does not fit its type, a key given twice or text
// that is not UTF-8 is the plain-text 400 "Failed to deserialize query
// string: ..." (refuse_query) that the handler returns as it is. Keys the
// handler does not ask for are ignored.
class QueryReader {
 public:
  explicit QueryReader(const net::Request& req);
  explicit QueryReader(std::string_view query);

  template <typename T>
  using Read = std::expected<std::optional<T>, net::Response>;

  Read<std::string> text(std::string_view key) const;
  // "true" or "false".
  Read<bool> flag(std::string_view key) const;
  // Decimal digits with an optional leading '+', within the type's range; a
  // '+' written bare in the query (form decoding makes it a blank) counts
  // as that sign, an encoded blank ("%20") does not.
  Read<std::uint8_t> u8(std::string_view key) const;
  Read<std::uint32_t> u32(std::string_view key) const;
  Read<std::uint64_t> u64(std::string_view key) const;
  Read<std::int64_t> i64(std::string_view key) const;
  // A finite decimal number.
  Read<double> number(std::string_view key) const;

 private:
  // The one pair of `key` (null when absent), or the refusal of a repeated
  // key or of a value that is not UTF-8.
  std::expected<const net::QueryPair*, net::Response> pair(std::string_view key) const;
  // The one value of `key`, or the refusal of pair().
  std::expected<std::optional<std::string_view>, net::Response> value(std::string_view key) const;
  template <typename I>
  Read<I> integer(std::string_view key) const;

  std::vector<net::QueryPair> pairs_;
};

}  // namespace vexa::server::api
