#include "vexa-core/src/hash.hpp"

#include <openssl/sha.h>  // finding: only crypto.cpp calls libcrypto
