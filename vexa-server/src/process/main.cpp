#include "vexa-server/src/process/dispatch.hpp"
#include "vexa-server/src/process/heap_limits.hpp"

int main(int argc, char** argv) {
  vexa::server::cap_heaps();
  return vexa::server::main_dispatch(argc, argv);
}
