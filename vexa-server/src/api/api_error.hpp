#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The answers of the REST endpoints: JSON records written compactly with
// "application/json", and the one form of their error bodies, an object
// whose `error` holds the user-facing message. Pure functions; any thread.
namespace vexa::server::api {

// The error body of most endpoints: {"error": message}.
struct ApiError {
  std::string error;
};

// The error body that may name every problem of a rejected record:
// {"error": first problem, "details": [all problems]}; without details it is
// byte for byte an ApiError.
struct ApiErrorWithDetails {
  std::string error;
  std::optional<std::vector<std::string>> details;
};

// The error body of an error that names the member of the input it
// refused (core::Error::field_path()): {"error": message, "field": path};
// without a field it is byte for byte an ApiError.
struct ApiErrorWithField {
  std::string error;
  std::optional<std::string> field;
};

const core::json::RecordOf<ApiError>& json_record(std::type_identity<ApiError>);
const core::json::RecordOf<ApiErrorWithField>& json_record(std::type_identity<ApiErrorWithField>);
const core::json::RecordOf<ApiErrorWithDetails>& json_record(std::type_identity<ApiErrorWithDetails>);

// `record` as the compact JSON body of a `status` answer, doubles in
// `numbers`.
template <typename T>
net::Response json_reply(int status, const T& record, core::NumberForm numbers = core::NumberForm::kApi) {
  return net::Response::json_text(status, core::json::to_compact(record, numbers));
}

// The error reply {"error": message} with `status`; nothing is logged.
net::Response error_response(int status, std::string message);
net::Response error_response_static(int status, std::string_view message);

// The reply of a rejected request: `status`, `error` = the first of
// `problems` (not empty) and `details` = all of them.
net::Response details_reply(int status, std::vector<std::string> problems);
// The same with an `error` of its own; `details` may be empty (written []).
net::Response details_reply(int status, std::string error, std::vector<std::string> details);

// The status that answers an error of `kind`: 400 bad input, 401 a peer
// whose signature does not hold, 403 a refused local-only action, 404 an
// unknown id, 409 a conflict with the project, 410 something gone (a change
// plan), 429 a caller locked out, 502 a failing peer, 503 a service that
// cannot do it now, 500 everything else. The one place that turns an
// error into a status.
int status_of(core::ErrorKind kind);

// The error reply of `error`: its kind's status, its message and, when it
// has one, its field path as `field` (the causes stay in the error; a
// handler that wants them in the log writes them itself).
net::Response error_reply(const core::Error& error);

// The answer of a route whose subsystem this build does not have yet: 501
// with the text of a missing subsystem (mcp::kNotImplemented).
net::Response not_implemented();

}  // namespace vexa::server::api
