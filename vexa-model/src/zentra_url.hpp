#pragma once

#include "vexa-model/src/model_base.hpp"
#include <expected>
#include <string>
#include <string_view>

#include "vexa-model/src/collect_error.hpp"

namespace vexa::model::zentra {

// The address of a ZENTRA gateway in its one stored form: `text` trimmed,
// "http://" put in front when it holds no "://", parsed as a URL and
// serialised again without trailing "/" (scheme and domain in lower case, a
// default port dropped; path, query and fragment kept). Refusals are kConfig
// errors: an empty address, a text that is no URL, a scheme other than http
// and https. Messages quote the address with any "user:password@" hidden;
// the returned address keeps it. Pure; any thread.
std::expected<std::string, CollectError> check_url(std::string_view text);

}  // namespace vexa::model::zentra
