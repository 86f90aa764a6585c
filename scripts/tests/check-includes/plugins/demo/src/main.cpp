#include "plugins/demo/src/main.hpp"

#include <openssl/sha.h>  // finding

#include "main.hpp"  // finding
#include "plugins/kit/src/session.hpp"
#include "plugins/other/src/probe.hpp"  // finding
#include "vexa-core/src/error.hpp"
#include "vexa-tags/src/expr.hpp"  // finding
