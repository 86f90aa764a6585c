#pragma once

#include "vexa-core/src/hash.hpp"
