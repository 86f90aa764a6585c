#pragma once

#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/plans/store.hpp"
