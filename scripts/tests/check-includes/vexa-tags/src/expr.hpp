#pragma once

#include <vexa-model/src/record.hpp>
