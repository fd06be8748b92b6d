// The plain HTTP client of pairing's first look at the other computer (its open pairing offer on
// port 4177): one request per fresh connection, a time limit for the whole request, connecting
// included, and redirects answered as they are, never followed. Everything after that look goes
// over the pinned HTTPS client.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>

#include "computer_link/http_exchange.h"

namespace tessarix::computer_link {

// Runs on the calling coroutine's executor. Any HTTP status is an answer; only a request that got
// none is an error (never fingerprint_changed or tls_failed). A function rather than a client
// object: nothing outlives the call, so a caller cannot let a client go before its request ends.
boost::asio::awaitable<std::expected<HttpAnswer, HttpRequestError>> send_plain_http_request(
    HttpRequest request, std::chrono::milliseconds time_limit);

}  // namespace tessarix::computer_link
