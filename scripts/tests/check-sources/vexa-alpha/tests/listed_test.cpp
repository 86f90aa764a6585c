#include "vexa-alpha/src/listed.hpp"
