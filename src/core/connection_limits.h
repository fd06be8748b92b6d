// The time and size limits every HTTP/1.1, HTTP/2 and websocket connection of either listener
// keeps; the sessions set them where their reads and writes start.
#pragma once

#include <chrono>
#include <cstddef>

namespace tessarix::server {

// A client may keep a connection idle, or take this long to send one request, before it is
// closed, once one of the connection's requests carried a good device token.
inline constexpr std::chrono::seconds kRequestTimeLimit{60};
// The same before that: a stranger holding idle connections gives them up six times sooner.
inline constexpr std::chrono::seconds kUnauthenticatedRequestTimeLimit{10};
// Writing one answer may take this long before the connection is given up.
inline constexpr std::chrono::seconds kResponseTimeLimit{60};
// The request line and header fields together; more is answered with 431.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// Waiting for the client's close_notify at the end of a TLS connection.
inline constexpr std::chrono::seconds kTlsCloseTimeLimit{5};

}  // namespace tessarix::server
