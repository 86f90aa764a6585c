#pragma once

#include "vexa-history/src/store.hpp"
