#include "vexa-server/src/api/tags_api_error.hpp"

#include <cassert>
#include <utility>

#include "vexa-server/src/api/api_error.hpp"

namespace vexa::tags::table_io {

const core::json::RecordOf<RowError>& json_record(std::type_identity<RowError>) {
  namespace j = core::json;
  static const auto r = j::Record::of<RowError>("RowError", {
      j::required<&RowError::sheet>("sheet"),
      j::required<&RowError::row>("row"),
      j::required<&RowError::field>("field"),
      j::required<&RowError::message>("message"),
  });
  return r;
}

}  // namespace vexa::tags::table_io

namespace vexa::server::api {

const core::json::RecordOf<TagsApiError>& json_record(std::type_identity<TagsApiError>) {
  namespace j = core::json;
  static const auto r = j::Record::of<TagsApiError>("TagsApiError", {
      j::required<&TagsApiError::error>("error"),
      j::field<&TagsApiError::details>("details"),
      j::field<&TagsApiError::impact>("impact"),
      j::field<&TagsApiError::row_errors>("row_errors"),
  });
  return r;
}

Response tags_error(int status, std::string message) {
  return json_reply(status, TagsApiError{.error = std::move(message)});
}

Response tags_rejected(std::vector<std::string> problems) {
  assert(!problems.empty() && "a rejection names its problems");
  TagsApiError body{.error = problems.front()};
  body.details = std::move(problems);
  return json_reply(400, body);
}

Response tags_blocked(tags::batch::TagImpact impact) {
  TagsApiError body{.error = impact.reason};
  body.impact = std::move(impact);
  return json_reply(409, body);
}

}  // namespace vexa::server::api
