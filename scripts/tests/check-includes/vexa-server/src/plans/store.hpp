#pragma once

#include "vexa-server/src/net/socket.hpp"
