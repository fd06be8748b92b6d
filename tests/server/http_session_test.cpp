// One HTTP connection over a real loopback socket: body limits enforced before the handler runs
// (also for an announced length and with "Expect: 100-continue"), keep-alive, and the answers
// to requests that cannot be read.
#include "server/http_session.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>

#include "server/core/server_runtime.h"
#include "server/listeners.h"
#include "server_state_fixture.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ip = boost::asio::ip;

constexpr std::size_t kEchoLimit = 16;

class HttpSessionTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    auto started = ServerRuntime::start(2);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);

    Router router;
    router.route(
        http::verb::post, "/echo",
        [](const state::CompanionState&, RouteRequest request) -> asio::awaitable<HttpResponse> {
          HttpResponse response{http::status::ok, 11};
          response.body() = "echo:" + request.request.body();
          co_return response;
        },
        kEchoLimit);
    auto listener =
        bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(listener) << listener.error();
    endpoint_ = listener->local_endpoint();
    spawn_detached(runtime_->io().get_executor(),
                   serve_plain_listener(std::move(*listener),
                                        std::make_shared<const BoundRouter>(router, state()),
                                        make_connection_gate(*runtime_, {}, state().clock)));
    socket_.connect(endpoint_);
  }

  void TearDown() override { runtime_->shutdown(); }

  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  http::response<http::string_body> read_response() {
    http::response<http::string_body> response;
    boost::system::error_code error;
    http::read(socket_, buffer_, response, error);
    EXPECT_FALSE(error) << error.message();
    return response;
  }

  // True when the server closed its side: the next read finds the end of the stream.
  bool server_closed() {
    char byte = 0;
    boost::system::error_code error;
    asio::read(socket_, asio::buffer(&byte, 1), error);
    return error == asio::error::eof;
  }

  static std::string post(const std::string& body, const std::string& extra = "") {
    return "POST /echo HTTP/1.1\r\nHost: h\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::unique_ptr<ServerRuntime> runtime_;
  ip::tcp::endpoint endpoint_;
  asio::io_context client_io_;
  ip::tcp::socket socket_{client_io_};
  beast::flat_buffer buffer_;
};

TEST_F(HttpSessionTest, ABodyUpToTheLimitReachesTheHandlerAndTheConnectionStaysOpen) {
  send(post(std::string(kEchoLimit, 'x')));
  auto first = read_response();
  EXPECT_EQ(first.result(), http::status::ok);
  EXPECT_EQ(first.body(), "echo:" + std::string(kEchoLimit, 'x'));

  send("GET /missing HTTP/1.1\r\nHost: h\r\n\r\n");
  auto second = read_response();
  EXPECT_EQ(second.result(), http::status::not_found);
  EXPECT_EQ(second[http::field::content_length], "0");
}

TEST_F(HttpSessionTest, ABodyOverTheLimitIs413AndEndsTheConnection) {
  send(post(std::string(kEchoLimit + 1, 'x')));
  EXPECT_EQ(read_response().result(), http::status::payload_too_large);
  EXPECT_TRUE(server_closed());
}

TEST_F(HttpSessionTest, ABodyWithoutLengthOverTheLimitIs413) {
  send(
      "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "11\r\n" +
      std::string(kEchoLimit + 1, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::payload_too_large);
}

TEST_F(HttpSessionTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::continue_);
  send("ok");
  EXPECT_EQ(read_response().body(), "echo:ok");
}

TEST_F(HttpSessionTest, AnAnnouncedLengthOverTheLimitIsRefusedWithoutWaitingForTheBody) {
  send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 17\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::payload_too_large);
  EXPECT_TRUE(server_closed());
}

TEST_F(HttpSessionTest, TheDefaultLimitAppliesToEveryOtherRoute) {
  send("POST /missing HTTP/1.1\r\nHost: h\r\nContent-Length: " +
       std::to_string(kDefaultBodyLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::payload_too_large);

  ip::tcp::socket within(client_io_);
  within.connect(endpoint_);
  const std::string body(kDefaultBodyLimit, 'x');
  asio::write(within, asio::buffer("POST /missing HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body));
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  http::read(within, buffer, response);
  EXPECT_EQ(response.result(), http::status::not_found);
}

TEST_F(HttpSessionTest, ConnectionCloseIsHonoured) {
  send(post("a", "Connection: close\r\n"));
  auto response = read_response();
  EXPECT_EQ(response.body(), "echo:a");
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(server_closed());
}

TEST_F(HttpSessionTest, UnreadableRequestsAreAnswered400OrWith431) {
  send("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::bad_request);
  EXPECT_TRUE(server_closed());

  ip::tcp::socket big(client_io_);
  big.connect(endpoint_);
  const std::string request =
      "GET / HTTP/1.1\r\nX-Big: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n";
  asio::write(big, asio::buffer(request));
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  http::read(big, buffer, response);
  EXPECT_EQ(response.result(), http::status::request_header_fields_too_large);
}

}  // namespace
}  // namespace tessarix::server
