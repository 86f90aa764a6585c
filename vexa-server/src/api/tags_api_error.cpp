#include "vexa-server/src/api/tags_api_error.hpp"

#include <utility>

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"

namespace vexa::server::api {

const core::json::RecordOf<TagsApiError>& json_record(std::type_identity<TagsApiError>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<TagsApiError>("TagsApiError", {
                                                      j::required<&TagsApiError::error>("error"),
                                                      j::field<&TagsApiError::details>("details"),
                                                      j::field<&TagsApiError::impact>("impact"),
                                                      j::field<&TagsApiError::row_errors>("row_errors"),
                                                  });
  return r;
}

net::Response tags_blocked(tags::batch::TagImpact impact) {
  project::OpError refused(core::Error(impact.reason, core::ErrorKind::kConflict));
  refused.impact = std::move(impact);
  return op_error_reply(refused);
}

}  // namespace vexa::server::api
