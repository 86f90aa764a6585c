// Every test of this binary, and every server it starts, checks for releases
// on loopback, where nothing answers: no test reaches the built-in release
// address. A test that needs another address sets its own.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool kLoopbackReleases = [] {
  ::setenv("VEXA_UPDATE_URL", "http://127.0.0.1:9/orvanta/latest.json", 0);
  return true;
}();

}  // namespace
