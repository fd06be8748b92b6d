// The plain websocket client socket against a plain Beast client on loopback: what the server
// writes in one gathered run must reach the client as the same messages, in order.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "server/websocket/websocket_upgrade.h"

namespace tessarix::server {
namespace {

class LeadingFramesTest : public ::testing::Test {
 protected:
  using Client = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  // Connects, sends `texts` with write_texts, and answers what the client read.
  std::vector<std::string> round_trip(const std::vector<std::string>& texts) {
    namespace asio = boost::asio;
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<std::string> read;
    bool written = false;
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    auto serve = [&]() -> asio::awaitable<void> {
      boost::beast::tcp_stream stream(co_await acceptor.async_accept(asio::use_awaitable));
      boost::beast::flat_buffer buffer;
      HttpRequest request;
      co_await boost::beast::http::async_read(stream, buffer, request, asio::use_awaitable);
      auto server = co_await accept_client_socket(std::move(stream), request);
      if (!server) co_return;
      written = co_await server->write_texts(views);
      // Waits for the client's close.
      (void)co_await server->read_message();
    };
    auto client = [&]() -> asio::awaitable<void> {
      Client socket(io_);
      co_await socket.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
      co_await socket.async_handshake("127.0.0.1", "/", asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      while (read.size() < texts.size()) {
        co_await socket.async_read(buffer, asio::use_awaitable);
        EXPECT_TRUE(socket.got_text());
        read.push_back(boost::beast::buffers_to_string(buffer.data()));
        buffer.clear();
      }
      co_await socket.async_close(boost::beast::websocket::close_code::normal, asio::use_awaitable);
    };
    asio::co_spawn(io_, serve(), asio::detached);
    asio::co_spawn(io_, client(), asio::detached);
    io_.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(written);
    return read;
  }

  boost::asio::io_context io_;
};

TEST_F(LeadingFramesTest, SendsARunOfMessagesAsSeparateFramesInOrder) {
  // Every length form of the frame header: 7 bits, 16 bits (126 and 65535) and 64 bits.
  const std::vector<std::string> texts{"a",
                                       std::string(125, 'b'),
                                       std::string(126, 'c'),
                                       std::string(65535, 'd'),
                                       std::string(65536, 'e'),
                                       std::string(3 * 1024 * 1024, 'f'),
                                       R"({"type":"last"})"};
  EXPECT_EQ(round_trip(texts), texts);
}

TEST_F(LeadingFramesTest, AnEmptyLastMessageGoesOutOnItsOwn) {
  const std::vector<std::string> texts{"first", "second", ""};
  EXPECT_EQ(round_trip(texts), texts);
}

}  // namespace
}  // namespace tessarix::server
