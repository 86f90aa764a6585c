#include "vexa-server/src/api/api_error.hpp"

#include "vexa-server/src/mcp/unavailable.hpp"
#include "vexa-server/src/net/error_body.hpp"

namespace vexa::server::api {

const core::json::RecordOf<ApiError>& json_record(std::type_identity<ApiError>) {
  static const auto r =
      core::json::Record::of<ApiError>("ApiError", {
                                                       core::json::required<&ApiError::error>("error"),
                                                   });
  return r;
}

const core::json::RecordOf<ApiErrorWithField>& json_record(std::type_identity<ApiErrorWithField>) {
  static const auto r = core::json::Record::of<ApiErrorWithField>(
      "ApiErrorWithField", {
                               core::json::required<&ApiErrorWithField::error>("error"),
                               core::json::field<&ApiErrorWithField::field>("field"),
                           });
  return r;
}

const core::json::RecordOf<ApiErrorWithDetails>& json_record(std::type_identity<ApiErrorWithDetails>) {
  static const auto r = core::json::Record::of<ApiErrorWithDetails>(
      "ApiErrorWithDetails", {
                                 core::json::required<&ApiErrorWithDetails::error>("error"),
                                 core::json::field<&ApiErrorWithDetails::details>("details"),
                             });
  return r;
}

net::Response details_reply(int status, std::vector<std::string> problems) {
  std::string first = problems.front();
  return json_reply(status, ApiErrorWithDetails{std::move(first), std::move(problems)});
}

net::Response details_reply(int status, std::string error, std::vector<std::string> details) {
  return json_reply(status, ApiErrorWithDetails{std::move(error), std::move(details)});
}

net::Response error_response(int status, std::string message) { return net::error_body(status, message); }

net::Response error_response_static(int status, std::string_view message) {
  return error_response(status, std::string(message));
}

int status_of(core::ErrorKind kind) {
  switch (kind) {
    case core::ErrorKind::kInvalid: return 400;
    case core::ErrorKind::kUnauthorized: return 401;
    case core::ErrorKind::kForbidden: return 403;
    case core::ErrorKind::kNotFound: return 404;
    case core::ErrorKind::kConflict: return 409;
    case core::ErrorKind::kGone: return 410;
    case core::ErrorKind::kLockedOut: return 429;
    case core::ErrorKind::kPeer: return 502;
    case core::ErrorKind::kUnavailable: return 503;
    // A stopped call ends its own way (a turn's done event); no endpoint
    // answers with it.
    case core::ErrorKind::kCancelled:
    case core::ErrorKind::kInternal: break;
  }
  return 500;
}

net::Response error_reply(const core::Error& error) {
  if (error.field_path().empty()) return error_response(status_of(error.kind()), error.message());
  return json_reply(status_of(error.kind()), ApiErrorWithField{error.message(), error.field_path()});
}

net::Response not_implemented() { return error_response_static(501, mcp::kNotImplemented); }

}  // namespace vexa::server::api
