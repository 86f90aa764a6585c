// The compiled part of toml++, built into the program instead of linking
// Debian's libtomlplusplus (see the top CMakeLists.txt): the one source of
// the library's own single-source mode, which the configuration reader's
// headers (compiled with TOML_HEADER_ONLY=0) leave these definitions to.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
