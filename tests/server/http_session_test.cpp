// One HTTP connection over a real loopback socket: body limits enforced before the handler runs
// (also for an announced length and with "Expect: 100-continue"), requests refused on their head
// without their body being read, the budget of buffered bodies, keep-alive, and the answers to
// requests that cannot be read.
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
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "core/server_runtime.h"
#include "server/listeners.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ip = boost::asio::ip;

constexpr std::size_t kEchoLimit = 16;
// Two echo bodies at the limit, being read at once.
constexpr std::size_t kTestBodyBudget = 2 * kEchoLimit;

RouteHandler echo() {
  return [](const state::CompanionState&, RouteRequest request) -> asio::awaitable<HttpResponse> {
    HttpResponse response{http::status::ok, 11};
    response.body() = "echo:" + request.request.body();
    co_return response;
  };
}

// Lets a request pass only with "x-key: open".
RouteAdmission check_key(const state::CompanionState&, const RouteRequestHead& head) {
  if (head.request["x-key"] == "open") return {std::nullopt, true};
  return {status_response(http::status::unauthorized)};
}

class HttpSessionTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    auto started = ServerRuntime::start(2);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);

    Router router;
    router.route(http::verb::post, "/echo", echo(), kEchoLimit)
        .route(http::verb::post, "/big", echo())
        .route(http::verb::post, "/locked", echo(), kEchoLimit, check_key);
    auto listener =
        bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(listener) << listener.error();
    endpoint_ = listener->local_endpoint();
    spawn_detached(
        runtime_->io().get_executor(),
        serve_plain_listener(*runtime_, std::move(*listener),
                             std::make_shared<const BoundRouter>(router, state(), false, budgets_),
                             make_connection_gate(*runtime_, {}, state().clock)));
    socket_.connect(endpoint_);
  }

  void TearDown() override { runtime_->shutdown(); }

  // Waits until the server holds `bytes` of the body budget (its sessions run on their own
  // threads); false when that never happens.
  bool budget_reaches(std::size_t bytes) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (budgets_->body_bytes.in_use() == bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Every client here comes from 127.0.0.1: its address may hold the whole budget.
  std::shared_ptr<RequestBudgets> budgets_ =
      std::make_shared<RequestBudgets>(kTestBodyBudget, kTestBodyBudget);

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
  send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kDefaultBodyLimit + 1) +
       "\r\n\r\n");
  EXPECT_EQ(read_response().result(), http::status::payload_too_large);
}

TEST_F(HttpSessionTest, APathWithoutARouteIs404WithoutItsBodyBeingRead) {
  // Only the head is sent: the answer cannot wait for the body.
  send("POST /missing HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kDefaultBodyLimit) +
       "\r\n\r\n");
  const auto response = read_response();
  EXPECT_EQ(response.result(), http::status::not_found);
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(server_closed());
}

TEST_F(HttpSessionTest, ARequestRefusedOnItsHeadIsAnsweredBeforeItsBody) {
  struct Case {
    std::string extra;
    std::string body_sent;
    http::status status;
    bool serves_on;
  };
  const Case cases[] = {
      // Let in: the body is read and handled.
      {"x-key: open\r\nContent-Length: 2\r\n", "ok", http::status::ok, true},
      // A small body is read past; the connection serves the next request.
      {"Content-Length: 2\r\n", "ok", http::status::unauthorized, true},
      {"", "", http::status::unauthorized, true},
      // A body of unknown length, or one awaited with 100-continue, ends the connection.
      {"Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n", http::status::unauthorized, false},
      {"Expect: 100-continue\r\nContent-Length: 2\r\n", "", http::status::unauthorized, false},
  };
  for (const auto& c : cases) {
    ip::tcp::socket client(client_io_);
    client.connect(endpoint_);
    asio::write(client, asio::buffer("POST /locked HTTP/1.1\r\nHost: h\r\n" + c.extra + "\r\n" +
                                     c.body_sent));
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    http::read(client, buffer, response);
    EXPECT_EQ(response.result(), c.status) << c.extra;
    EXPECT_EQ(response.keep_alive(), c.serves_on) << c.extra;
    if (!c.serves_on) continue;
    asio::write(client, asio::buffer("GET /missing HTTP/1.1\r\nHost: h\r\n\r\n"));
    http::response<http::string_body> next;
    http::read(client, buffer, next);
    EXPECT_EQ(next.result(), http::status::not_found) << c.extra;
  }
}

TEST_F(HttpSessionTest, BodiesHoldTheSharedBudgetAsTheyArriveAndAre503PastIt) {
  // Announced lengths take nothing: two bodies half sent hold their halves only.
  const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n";
  ip::tcp::socket first(client_io_);
  ip::tcp::socket second(client_io_);
  for (auto* held : {&first, &second}) {
    held->connect(endpoint_);
    asio::write(*held, asio::buffer(head + std::string(8, 'a')));
  }
  ASSERT_TRUE(budget_reaches(2 * 8)) << budgets_->body_bytes.in_use();
  ip::tcp::socket third(client_io_);
  third.connect(endpoint_);
  asio::write(third, asio::buffer(head + std::string(15, 'c')));
  ASSERT_TRUE(budget_reaches(kTestBodyBudget - 1)) << budgets_->body_bytes.in_use();

  // Two more bytes do not fit beside them.
  ip::tcp::socket probe(client_io_);
  probe.connect(endpoint_);
  http::response<http::string_body> answer;
  beast::flat_buffer probe_buffer;
  asio::write(probe, asio::buffer(post("xy")));
  http::read(probe, probe_buffer, answer);
  EXPECT_EQ(answer.result(), http::status::service_unavailable);
  EXPECT_FALSE(answer.keep_alive());
  ASSERT_TRUE(budget_reaches(kTestBodyBudget - 1)) << budgets_->body_bytes.in_use();

  // A body that left gives its bytes back, and the others go on.
  third.close();
  ASSERT_TRUE(budget_reaches(2 * 8)) << budgets_->body_bytes.in_use();
  asio::write(first, asio::buffer(std::string(8, 'b')));
  http::response<http::string_body> done;
  beast::flat_buffer buffer;
  http::read(first, buffer, done);
  EXPECT_EQ(done.body(), "echo:" + std::string(8, 'a') + std::string(8, 'b'));
  // The answer can reach the client before the session has given its body's share back.
  ASSERT_TRUE(budget_reaches(8)) << budgets_->body_bytes.in_use();
  send(post("y"));
  EXPECT_EQ(read_response().body(), "echo:y");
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
