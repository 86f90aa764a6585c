#include "vexa-server/src/dispatch.hpp"

namespace vexa::server {

int main_dispatch(int, char**) { return 0; }

}  // namespace vexa::server
