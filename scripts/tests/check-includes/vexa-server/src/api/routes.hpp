#pragma once

#include "vexa-server/src/mcp/tools.hpp"
#include "vexa-tags/src/expr.hpp"
