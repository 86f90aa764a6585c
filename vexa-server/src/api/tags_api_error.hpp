#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/table_import.hpp"

// The error body of the tag endpoints: the message, and for some refusals
// every problem of a rejected tag, the impact of a refused deletion or the
// failing rows of an import. Pure; any thread.
namespace vexa::server::api {

struct TagsApiError {
  std::string error;
  std::optional<std::vector<std::string>> details = std::nullopt;
  std::optional<tags::batch::TagImpact> impact = std::nullopt;
  std::optional<std::vector<tags::table_io::RowError>> row_errors = std::nullopt;
};

const core::json::RecordOf<TagsApiError>& json_record(std::type_identity<TagsApiError>);

// A deletion refused by the references in `impact`: 409 with its reason.
net::Response tags_blocked(tags::batch::TagImpact impact);

}  // namespace vexa::server::api
