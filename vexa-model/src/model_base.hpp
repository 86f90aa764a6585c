#pragma once

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/number_format.hpp"

// The toolkit names that the project records use without qualification: the
// JSON toolkit and the error type of vexa-core.
namespace vexa::core::json {}

namespace vexa::model {

namespace json = core::json;
using core::Error;
using core::ErrorKind;
using core::fail;
using core::NumberForm;
using core::Result;

}  // namespace vexa::model
