// The one translation unit that compiles Asio's and Asio's TLS sources; every other file sees
// only their declarations (BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
