#pragma once

#include "vexa-server/src/clients/apply.hpp"  // finding: and the cycle closes
