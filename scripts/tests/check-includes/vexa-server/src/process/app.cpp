#include "vexa-server/src/api/routes.hpp"
#include "vexa-server/src/extras/extra.hpp"
