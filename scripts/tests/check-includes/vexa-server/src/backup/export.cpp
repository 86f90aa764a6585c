#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/push/send.hpp"  // finding: backup/ is below push/
