#include "vexa-server/src/plans/store.hpp"

#include "vexa-server/src/push/send.hpp"  // finding: plans/ is below push/
