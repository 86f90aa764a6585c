#pragma once

#include <string>
#include <string_view>

// The statuses of HTTP answers as the clients of other servers read them,
// and their words for messages. Pure; any thread.
namespace vexa::http {

// The statuses a client tells apart by number.
namespace status {
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kUnprocessable = 422;
inline constexpr int kServerError = 500;
}  // namespace status

// True for a success, 200..299.
constexpr bool success_status(int code) { return code >= 200 && code <= 299; }

// The standard reason phrase of `status` ("Not Found" for 404); empty for a
// code that has none.
std::string_view reason_phrase(int status);

// "404 Not Found": the code and its standard reason phrase, or
// "<unknown status code>" when it has none.
std::string status_line(int status);

}  // namespace vexa::http
