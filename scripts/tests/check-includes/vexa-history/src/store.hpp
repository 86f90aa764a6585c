#pragma once

#include "vexa-alarm/src/engine.hpp"
