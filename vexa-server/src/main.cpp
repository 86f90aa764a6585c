#include "vexa-server/src/dispatch.hpp"
#include "vexa-server/src/heap_limits.hpp"

int main(int argc, char** argv) {
  vexa::server::cap_heaps();
  return vexa::server::main_dispatch(argc, argv);
}
