#pragma once

#include "plugins/demo/src/main.hpp"  // finding
#include "plugins/kit/src/records.hpp"
#include "vexa-core/src/error.hpp"
