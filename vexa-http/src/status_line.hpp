#pragma once

#include <string>
#include <string_view>

// The words of an HTTP status for messages. Pure; any thread.
namespace vexa::http {

// The standard reason phrase of `status` ("Not Found" for 404); empty for a
// code that has none.
std::string_view reason_phrase(int status);

// "404 Not Found": the code and its standard reason phrase, or
// "<unknown status code>" when it has none.
std::string status_line(int status);

}  // namespace vexa::http
