#pragma once

#include "vexa-server/src/cli/run.hpp"  // finding: clients/ and cli/ are peers
