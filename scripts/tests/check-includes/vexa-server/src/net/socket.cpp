#include "vexa-server/src/net/socket.hpp"

#include "../api/routes.hpp"  // finding: a path beside the file walks around the include folders
