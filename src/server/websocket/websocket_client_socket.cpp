// The client socket over Beast's server websocket and the handshake that makes one: the only
// instantiation of the websocket stream and its leading-frames layer, over the type-erased
// transport of either listener.
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "server/http/websocket_admission.h"
#include "server/websocket/client_session.h"
#include "server/websocket/client_socket.h"
#include "server/websocket/websocket_transport.h"

namespace tessarix::server {
namespace {

// Appends the header of one unmasked, final websocket text frame of `size` payload bytes (the
// server never masks).
void append_text_frame_header(std::string& out, std::size_t size) {
  out += static_cast<char>(0x81);  // final frame, text
  if (size < 126) {
    out += static_cast<char>(size);
    return;
  }
  const int length_bytes = size <= 0xFFFF ? 2 : 8;
  out += static_cast<char>(length_bytes == 2 ? 126 : 127);
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((size >> shift) & 0xFF);
  }
}

// The first `count` texts as complete text frames, one after the other.
std::string text_frames(const std::vector<std::string_view>& texts, std::size_t count) {
  std::string frames;
  for (std::size_t at = 0; at < count; ++at) {
    append_text_frame_header(frames, texts[at].size());
    frames += texts[at];
  }
  return frames;
}

// The layer under a server websocket stream that lets the writer put several complete frames on
// the wire in the same write as the stream's next frame of its own: a writer that is behind then
// pays one write for its whole backlog instead of one per message, each message still its own
// frame and in order. The frames are armed with the payload of the message the websocket stream
// is about to write; they go out right before the first write that carries that payload, which is
// the start of that message's frame, so a ping or pong the stream writes meanwhile never has
// foreign bytes put inside it.
class LeadingFramesStream {
 public:
  using next_layer_type = TransportStream;
  using executor_type = TransportStream::executor_type;

  explicit LeadingFramesStream(std::unique_ptr<TransportStream> next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_->get_executor(); }
  TransportStream& next_layer() noexcept { return *next_; }
  const TransportStream& next_layer() const noexcept { return *next_; }

  // `frames` (complete frames) go out ahead of the frame whose payload starts at `payload`.
  void lead_frame_with(const void* payload, std::string frames) {
    payload_ = payload;
    leading_ = std::move(frames);
  }
  // True until the frames were handed to the transport along with their message.
  bool leading_pending() const noexcept { return payload_ != nullptr; }
  void drop_leading() noexcept {
    payload_ = nullptr;
    leading_.clear();
  }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_->async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        LeadingWrite<Buffers>{this, buffers}, token, *next_);
  }

 private:
  // One write_some of the websocket stream. Carrying the armed payload, it first writes the
  // leading frames (gathered with the stream's own bytes, as often as a partial write needs) and
  // answers only the count of the stream's own bytes, never 0 without an error.
  template <typename Buffers>
  struct LeadingWrite {
    LeadingFramesStream* stream;
    Buffers buffers;
    bool leading = false;

    template <typename Self>
    void operator()(Self& self) {
      leading = stream->payload_ != nullptr && carries(stream->payload_);
      if (leading) stream->payload_ = nullptr;
      write(self);
    }

    template <typename Self>
    void operator()(Self& self, boost::system::error_code error, std::size_t written) {
      if (!leading) return self.complete(error, written);
      if (error) {
        stream->leading_.clear();
        return self.complete(error, 0);
      }
      const std::size_t ahead = stream->leading_.size();
      if (written <= ahead) {
        stream->leading_.erase(0, written);
        return write(self);
      }
      stream->leading_.clear();
      self.complete(error, written - ahead);
    }

    template <typename Self>
    void write(Self& self) {
      auto& next = *stream->next_;
      if (leading && !stream->leading_.empty()) {
        const auto gathered =
            boost::beast::buffers_cat(boost::asio::buffer(stream->leading_), buffers);
        next.async_write_some(gathered, std::move(self));
        return;
      }
      leading = false;
      next.async_write_some(buffers, std::move(self));
    }

    bool carries(const void* payload) const {
      const auto end = boost::asio::buffer_sequence_end(buffers);
      for (auto at = boost::asio::buffer_sequence_begin(buffers); at != end; ++at) {
        if (boost::asio::const_buffer(*at).data() == payload) return true;
      }
      return false;
    }
  };

  std::unique_ptr<TransportStream> next_;
  const void* payload_ = nullptr;
  std::string leading_;
};

// The websocket stream tears the connection down through the layer beneath.
template <typename Handler>
void async_teardown(boost::beast::role_type role, LeadingFramesStream& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// "None" for a close without a status code.
std::string close_frame_text(const boost::beast::websocket::close_reason& reason) {
  if (reason.code == boost::beast::websocket::close_code::none) return "None";
  return fmt::format("CloseFrame {{ code: {}, reason: \"{}\" }}",
                     static_cast<unsigned>(reason.code),
                     runtime::log_escaped({reason.reason.data(), reason.reason.size()}));
}

bool is_end_of_stream(const boost::system::error_code& error) {
  return error == boost::beast::http::error::end_of_stream || error == boost::asio::error::eof ||
         error == boost::asio::error::connection_reset;
}

// The client socket over a server websocket on either listener's transport.
class WebsocketClientSocket final : public ClientSocket {
 public:
  using Websocket = boost::beast::websocket::stream<LeadingFramesStream>;

  explicit WebsocketClientSocket(std::unique_ptr<TransportStream> transport)
      : socket_(std::move(transport)) {}

  Websocket& websocket() noexcept { return socket_; }

  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }

  boost::asio::awaitable<ReceivedMessage> read_message() override {
    using Kind = ReceivedMessage::Kind;
    auto [error, size] = co_await socket_.async_read(buffer_, nothrow_awaitable);
    (void)size;
    if (error == boost::beast::websocket::error::closed) {
      co_return ReceivedMessage{Kind::ended,
                                std::string(kCloseFromClient) + close_frame_text(socket_.reason())};
    }
    if (error) {
      co_return ReceivedMessage{Kind::ended, is_end_of_stream(error)
                                                 ? std::string()
                                                 : std::string(kWebsocketError) + error.message()};
    }
    ReceivedMessage message{socket_.got_binary() ? Kind::binary : Kind::text,
                            boost::beast::buffers_to_string(buffer_.data())};
    buffer_.clear();
    co_return message;
  }

  boost::asio::awaitable<bool> write_text(std::string_view text) override {
    socket_.text(true);
    auto [error, written] = co_await socket_.async_write(
        boost::asio::buffer(text.data(), text.size()), nothrow_awaitable);
    (void)written;
    co_return !error;
  }

  boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) override {
    socket_.binary(true);
    auto [error, written] = co_await socket_.async_write(
        boost::asio::buffer(bytes.data(), bytes.size()), nothrow_awaitable);
    (void)written;
    socket_.text(true);
    co_return !error;
  }

  // The whole run goes out in one gathered write, led by the frame of its last message.
  boost::asio::awaitable<bool> write_texts(const std::vector<std::string_view>& texts) override {
    // An empty last message has no payload to mark its frame: it goes one write at a time.
    if (texts.size() <= 1 || texts.back().empty()) {
      co_return co_await ClientSocket::write_texts(texts);
    }
    auto& layer = socket_.next_layer();
    layer.lead_frame_with(texts.back().data(), text_frames(texts, texts.size() - 1));
    const bool written = co_await write_text(texts.back());
    // Frames that never left mean lost messages: the writer ends as after a failed write.
    const bool whole = written && !layer.leading_pending();
    layer.drop_leading();
    co_return whole;
  }

  boost::asio::awaitable<void> close(CloseCode code) override {
    const boost::beast::websocket::close_reason reason(
        static_cast<boost::beast::websocket::close_code>(code));
    auto [error] = co_await socket_.async_close(reason, nothrow_awaitable);
    (void)error;
  }

  void close_transport() override { socket_.next_layer().next_layer().close(); }

 private:
  Websocket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace

boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_over_transport(
    std::unique_ptr<TransportStream> transport, const HttpRequest& request) {
  namespace websocket = boost::beast::websocket;
  auto socket = std::make_shared<WebsocketClientSocket>(std::move(transport));
  auto& websocket_stream = socket->websocket();
  websocket_stream.read_message_max(kWebsocketMessageLimit);
  websocket_stream.set_option(
      websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
  auto [accept_error] = co_await websocket_stream.async_accept(request, nothrow_awaitable);
  if (accept_error) co_return nullptr;
  websocket_stream.next_layer().next_layer().open_for_session();
  co_return socket;
}

}  // namespace tessarix::server
