// The one translation unit that compiles Asio (separate compilation; see
// BOOST_ASIO_SEPARATE_COMPILATION in the CMake file). Beast is compiled in
// the server.
#include <boost/asio/impl/src.hpp>
