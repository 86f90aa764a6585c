#include "vexa-server/src/dispatch.hpp"

int main(int argc, char** argv) { return vexa::server::main_dispatch(argc, argv); }
