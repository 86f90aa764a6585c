#include "vexa-server/src/process/dispatch.hpp"
#include "vexa-server/src/process/heap_limits.hpp"

int main(int argc, char** argv) {
  vexa::server::process::cap_heaps();
  return vexa::server::process::main_dispatch(argc, argv);
}
