// The one translation unit that compiles Asio and Beast (separate
// compilation; see BOOST_ASIO_SEPARATE_COMPILATION in the CMake file).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
