// The one translation unit that compiles Beast (separate compilation; see
// BOOST_BEAST_SEPARATE_COMPILATION in the CMake file). Asio itself is
// compiled in vexa-core.
#include <boost/beast/src.hpp>
