#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-http/src/http_client.hpp"

// One HTTP exchange with the model endpoint: the request with its
// credentials, the answer read as an event stream (text handed on while it
// arrives, then folded) or as one JSON document.
namespace vexa::agent::model {

// The failure of an exchange. `status` is present for the answer-level
// failures only: a status outside 200..299, a 2xx answer that is no JSON, a
// failure reported inside a 2xx stream. `error` holds the user's message,
// with the key and the base URL's query hidden, and its kind: kCancelled
// once the stop flag ended the exchange, kInvalid for a key that cannot be
// sent, kInternal when no client could be made, else kPeer. `answer` is
// what the endpoint itself said (the shortened body of an error page),
// empty when it said nothing.
struct ModelCallError {
  std::optional<std::uint16_t> status;
  core::Error error;
  std::string answer;
};

// Live text of a streamed answer. Both members belong to the caller; the
// exchange sets `streamed` right before each non-empty text piece it hands
// to `on_text`, on the calling thread, in arrival order.
struct StreamHooks {
  bool streamed = false;
  std::function<void(std::string_view piece)> on_text;
};

// How an exchange may reach the endpoint besides the model's own address.
struct ExchangeOptions {
  // Plain http accepted to a host that is not local (the settings'
  // `allow_http`): a redirect from https to such an http address is refused
  // without it.
  bool allow_http = false;
  // Where the proxy variables are read; empty: the process's environment.
  http::EnvLookup environment;
};

// Bounds on what an endpoint may send: the body of an answer, one line of a
// stream, and the part of an error page that is read.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxLineBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxErrorPageBytes = std::size_t{1} << 20;

inline constexpr std::chrono::milliseconds kConnectTimeout{15000};
inline constexpr std::chrono::milliseconds kDefaultAnswerTimeout{45000};

// Posts `body` to the base URL (trailing slashes removed) + "/" + `path` with
// the credential headers of the model's `api`, through a client of its own.
// The answer time-out (`timeout_ms`, else 45 s) bounds each wait on its own:
// for the head, for a plain body, for each read of a stream. Redirects are
// followed up to 10 times; the credentials go only to the original origin.
// `stop`, when given, is read before sending and before each line of a
// stream; `hooks`, when given, receive the live text. Blocks the calling
// thread (a blocking-pool thread) for the whole exchange; the hooks run on
// it.
std::expected<core::json::Value, ModelCallError> send_request(const Model& model, std::string_view path,
                                                              core::json::Value body,
                                                              const std::atomic<bool>* stop = nullptr,
                                                              StreamHooks* hooks = nullptr,
                                                              const ExchangeOptions& options = {});

// The redirect rule of an exchange: the credential headers go along only
// while scheme, host and port equal those of the address first asked; a
// redirect from https to http is refused unless its host is local or
// `allow_http` holds.
http::RedirectPolicy credential_redirect_policy(bool allow_http);

// `text` cut to 240 characters followed by "…" when it is longer.
std::string shorten_for_message(std::string_view text);
// `text` (an endpoint's answer) with the model's secrets masked, then cut as
// shorten_for_message() cuts: masking comes first, so that a secret that
// crosses the cut cannot stay partly visible.
std::string answer_excerpt(std::string_view text, const Model& model);

// "模型服务返回出错：{}" with answer_excerpt() of `text`, scrubbed, with `status`.
ModelCallError http_error(std::uint16_t status, const Model& model, std::string_view text);

// "模型服务返回的不是 JSON", scrubbed, with `status`.
ModelCallError not_json_error(std::uint16_t status, const Model& model);

}  // namespace vexa::agent::model
