// The request loop's byte stream over a concrete stream (a tcp_stream, or TLS over one); included
// only by the plain and the TLS connection, each instantiating it for its own stream.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "server/http_request_loop.h"

namespace tessarix::server {

template <typename Stream>
class HttpStreamOver final : public HttpByteStream {
 public:
  explicit HttpStreamOver(Stream& stream) : stream_(stream) {}

  boost::asio::awaitable<Transfer> read_some(boost::asio::mutable_buffer buffer) override {
    co_return co_await stream_.async_read_some(buffer, nothrow());
  }
  boost::asio::awaitable<Transfer> write_all(
      const std::vector<boost::asio::const_buffer>& buffers) override {
    co_return co_await boost::asio::async_write(stream_, buffers, nothrow());
  }
  void expires_after(std::chrono::steady_clock::duration limit) override {
    boost::beast::get_lowest_layer(stream_).expires_after(limit);
  }
  void expires_never() override { boost::beast::get_lowest_layer(stream_).expires_never(); }
  boost::asio::any_io_executor executor() override { return stream_.get_executor(); }
  void shut_down() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().shutdown(
        boost::asio::socket_base::shutdown_both, ignored);
  }

 private:
  static constexpr auto nothrow() { return boost::asio::as_tuple(boost::asio::use_awaitable); }

  Stream& stream_;
};

}  // namespace tessarix::server
