#include "vexa-server/src/push/send.hpp"
#include <vexa-server/src/api/routes.hpp>  // finding: mcp/ is below api/
