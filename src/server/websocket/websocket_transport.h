// The byte stream under a client websocket with its type erased, so that Beast's websocket stream
// is instantiated once (in websocket_client_socket.cpp) for the plain and the TLS listener alike;
// plain_client_socket.cpp and tls_client_socket.cpp each instantiate only their own stream's
// read, write and teardown, for one handler type. Also the refusal of an upgrade, shared by both.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

#include "core/connection_limits.h"
#include "core/server_addresses.h"
#include "server/http/http_router.h"
#include "server/websocket/client_socket.h"

namespace tessarix::server {

using TransferHandler =
    boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// The buffers of one write_some, by value so that the operation beneath owns them. A write_some
// may write less than it was offered, so buffers past the last slot simply wait for the next one.
struct GatheredBuffers {
  static constexpr std::size_t kMostBuffers = 16;
  std::array<boost::asio::const_buffer, kMostBuffers> buffers{};
  std::size_t count = 0;

  const boost::asio::const_buffer* begin() const noexcept { return buffers.data(); }
  const boost::asio::const_buffer* end() const noexcept { return buffers.data() + count; }
};

class TransportStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit TransportStream(executor_type executor) : executor_(std::move(executor)) {}
  virtual ~TransportStream() = default;
  TransportStream(const TransportStream&) = delete;
  TransportStream& operator=(const TransportStream&) = delete;

  executor_type get_executor() const noexcept { return executor_; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    // Reads fill the first buffer that has room, as a read_some may.
    boost::asio::mutable_buffer first;
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto at = boost::asio::buffer_sequence_begin(buffers); at != end; ++at) {
      first = boost::asio::mutable_buffer(*at);
      if (first.size() != 0) break;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, TransportStream* self, boost::asio::mutable_buffer buffer) {
          self->start_read(buffer, TransferHandler(std::move(handler)));
        },
        token, this, first);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    GatheredBuffers gathered;
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto at = boost::asio::buffer_sequence_begin(buffers);
         at != end && gathered.count < GatheredBuffers::kMostBuffers; ++at) {
      const boost::asio::const_buffer buffer(*at);
      if (buffer.size() != 0) gathered.buffers[gathered.count++] = buffer;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, TransportStream* self, const GatheredBuffers& offered) {
          self->start_write(offered, TransferHandler(std::move(handler)));
        },
        token, this, gathered);
  }

  // After the handshake: the stream's own time limit off (the websocket keeps its own) and
  // no_delay on, so that small frames do not wait for the client's delayed acknowledgement of
  // the previous write.
  virtual void open_for_session() = 0;
  // Closes the socket underneath at once; a read or write in progress fails.
  virtual void close() = 0;

  template <typename Handler>
  friend void async_teardown(boost::beast::role_type role, TransportStream& stream,
                             Handler&& handler) {
    stream.start_teardown(role, TeardownHandler(std::forward<Handler>(handler)));
  }
  // What the websocket's own time-outs call to drop the connection.
  friend void beast_close_socket(TransportStream& stream) { stream.close(); }

 private:
  virtual void start_read(boost::asio::mutable_buffer buffer, TransferHandler handler) = 0;
  virtual void start_write(const GatheredBuffers& buffers, TransferHandler handler) = 0;
  virtual void start_teardown(boost::beast::role_type role, TeardownHandler handler) = 0;

  executor_type executor_;
};

// The transport over a concrete stream (a tcp_stream, or TLS over one).
template <typename Stream>
class TransportOver final : public TransportStream {
 public:
  explicit TransportOver(Stream stream)
      : TransportStream(stream.get_executor()), stream_(std::move(stream)) {}

  void open_for_session() override {
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.expires_never();
    boost::system::error_code no_delay_error;
    lowest.socket().set_option(boost::asio::ip::tcp::no_delay(true), no_delay_error);
  }
  void close() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  // The operations beneath post completions, which Asio 1.81 cannot do through an erased
  // handler's own executor: the stream's executor (the connection's strand) carries them instead.
  void start_read(boost::asio::mutable_buffer buffer, TransferHandler handler) override {
    stream_.async_read_some(buffer, boost::asio::bind_executor(get_executor(), std::move(handler)));
  }
  void start_write(const GatheredBuffers& buffers, TransferHandler handler) override {
    stream_.async_write_some(buffers,
                             boost::asio::bind_executor(get_executor(), std::move(handler)));
  }
  void start_teardown(boost::beast::role_type role, TeardownHandler handler) override {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream_, boost::asio::bind_executor(get_executor(), std::move(handler)));
  }

  Stream stream_;
};

// The websocket handshake for an upgrade already admitted, over `transport`, with the session's
// message limit and time-outs; none when the handshake failed.
boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_over_transport(
    std::unique_ptr<TransportStream> transport, const HttpRequest& request);

inline constexpr auto nothrow_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

template <typename Stream>
boost::asio::awaitable<void> answer_refusal(Stream& stream, HttpResponse response,
                                            unsigned version) {
  response.version(version);
  response.keep_alive(false);
  response.prepare_payload();
  boost::beast::get_lowest_layer(stream).expires_after(kResponseTimeLimit);
  auto [error, written] =
      co_await boost::beast::http::async_write(stream, response, nothrow_awaitable);
  (void)error;
  (void)written;
}

// Whether the upgrade came from this computer, for the origin policy's desktop web view origins.
// A peer that has already left counts as not loopback; its answer goes nowhere anyway.
template <typename Stream>
bool peer_is_loopback(Stream& stream) {
  boost::system::error_code error;
  const auto peer = boost::beast::get_lowest_layer(stream).socket().remote_endpoint(error);
  return !error && is_loopback_ip(peer.address());
}

}  // namespace tessarix::server
