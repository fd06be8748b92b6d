// The request loop of one HTTP/1.1 connection, written once over a byte stream whose type is
// erased: the plain and TLS connections (http_plain_connection.cpp, http_tls_connection.cpp) each
// wrap their own stream, so Beast's parser and serializer and this loop are compiled once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <tuple>
#include <vector>

#include "core/connection_gate.h"
#include "server/http/http_router.h"

namespace tessarix::server {

class HttpByteStream {
 public:
  using Transfer = std::tuple<boost::system::error_code, std::size_t>;

  HttpByteStream() = default;
  HttpByteStream(const HttpByteStream&) = delete;
  HttpByteStream& operator=(const HttpByteStream&) = delete;
  virtual ~HttpByteStream() = default;

  // At least one byte into `buffer`, or the error that ended the connection.
  virtual boost::asio::awaitable<Transfer> read_some(boost::asio::mutable_buffer buffer) = 0;
  // Every byte of `buffers`, or the error.
  virtual boost::asio::awaitable<Transfer> write_all(
      const std::vector<boost::asio::const_buffer>& buffers) = 0;
  // A read or write still going when the limit is reached fails; each call starts a new limit.
  virtual void expires_after(std::chrono::steady_clock::duration limit) = 0;
  virtual void expires_never() = 0;
  // The connection's strand, where every call on the stream is made.
  virtual boost::asio::any_io_executor executor() = 0;
  // Shuts the socket underneath down both ways: a read in progress ends as at the client's close.
  virtual void shut_down() = 0;
};

// Serves requests until the client or an error ends the connection; the caller closes it. A
// websocket upgrade ends the loop with the request in `upgrade`: the caller hands the stream over.
// A request's route and credentials are decided from its head; only a request its route takes has
// its body read, within the route's limit and the router's budget of buffered bodies. While the
// connection waits for a request's head, the gate may give its `place` to a newcomer on a full
// listener: the stream is then shut down and the loop ends as if the client had left.
boost::asio::awaitable<void> serve_http_requests(HttpByteStream& stream, const BoundRouter& router,
                                                 boost::asio::ip::tcp::endpoint peer,
                                                 ConnectionGate::Slot& place,
                                                 std::optional<HttpRequest>& upgrade);

}  // namespace tessarix::server
