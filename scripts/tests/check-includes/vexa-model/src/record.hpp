#pragma once

#include "vexa-core/src/hash.hpp"
#include "vexa-tags/src/expr.hpp"  // finding: model does not depend on tags
