#pragma once  // finding: extras/ is not declared

#include "vexa-server/src/api/routes.hpp"
