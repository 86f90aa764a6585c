#pragma once

#include "vexa-core/src/json_document.hpp"
