// Where a connection's work runs: the runtime's homes spread connections over its io threads by
// load and are given back when a connection ends; every check and handler of one connection,
// plain or TLS, runs on the one thread of its home, also after a job on the blocking pool; and
// the connections of a runtime are spread over all its threads.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/server_runtime.h"
#include "server/http/websocket_admission.h"
#include "server/listeners.h"
#include "server_state_fixture.h"
#include "transport_security/secure_tls_config.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ip = boost::asio::ip;

using ThreadIds = std::set<std::thread::id>;

// The thread `context` runs on, found by a job posted to it.
std::thread::id thread_of(asio::io_context& context) {
  return asio::post(context, asio::use_future([] { return std::this_thread::get_id(); })).get();
}

// A companion serves a few phones: a machine of many hardware threads still gets a few io
// threads, a single-core one still two.
TEST(IoThreads, FollowTheHardwareThreadsWithinTwoToFour) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {15, 4}, {256, 4}};
  for (const auto& [hardware, io] : cases) EXPECT_EQ(io_thread_count_for(hardware), io) << hardware;
  EXPECT_LE(io_thread_count_for_machine(), kMostIoThreads);
}

TEST(ConnectionHomes, GoToTheLeastLoadedContextAndAreGivenBackWhenDropped) {
  auto started = ServerRuntime::start(3);
  ASSERT_TRUE(started) << started.error();
  auto& runtime = **started;
  const auto settled_home = [&runtime] {
    auto home = runtime.home_for_connection();
    home.settle();
    return home;
  };

  std::list<ServerRuntime::ConnectionHome> homes;
  for (int index = 0; index < 3; ++index) homes.push_back(settled_home());
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{1, 1, 1}));
  ThreadIds threads;
  for (const auto& home : homes) threads.insert(thread_of(home.context()));
  EXPECT_EQ(threads.size(), 3U) << "each context runs on a thread of its own";
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U);

  // The middle one ends: the next connection takes its place, whatever the turn says.
  const auto middle = std::next(homes.begin());
  asio::io_context* freed = &middle->context();
  homes.erase(middle);
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{1, 0, 1}));
  homes.push_back(settled_home());
  EXPECT_EQ(&homes.back().context(), freed);

  // All equal again: they take turns, starting past the last choice.
  homes.push_back(settled_home());
  homes.push_back(settled_home());
  homes.push_back(settled_home());
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{2, 2, 2}));
  // Settling twice counts once; a home moved from gives nothing back.
  homes.back().settle();
  auto moved = std::move(homes.back());
  homes.pop_back();
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{2, 2, 2}));
  { const auto ended = std::move(moved); }
  homes.clear();
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{0, 0, 0}));
  // A home not settled yet (a listener waiting for its next connection) counts for nothing.
  const auto waiting = runtime.home_for_connection();
  EXPECT_EQ(runtime.connections_by_context(), (std::vector<std::size_t>{0, 0, 0}));
  runtime.shutdown();
}

// What one client connection saw of the server's threads, by the connection's name.
class ThreadRecord {
 public:
  void add(const std::string& connection, std::thread::id thread) {
    {
      std::lock_guard lock(mutex_);
      threads_[connection].insert(thread);
      ++notes_[connection];
    }
    noted_.notify_all();
  }
  std::map<std::string, ThreadIds> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Waits until `connection` has noted `count` times.
  void wait_for(const std::string& connection, int count) {
    std::unique_lock lock(mutex_);
    noted_.wait(lock, [&] { return notes_[connection] >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable noted_;
  std::map<std::string, ThreadIds> threads_;
  std::map<std::string, int> notes_;
};

constexpr std::size_t kIoThreads = 4;
constexpr int kRequestsPerConnection = 12;

using PlainClient = ip::tcp::socket;
using TlsClient = asio::ssl::stream<ip::tcp::socket>;

class ConnectionThreadsTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    auto started = ServerRuntime::start(kIoThreads);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);

    // The check of each head and each handler note the thread they run on under the
    // connection's name ("x-connection"); "/after-pool" notes it again after a blocking job.
    auto record = record_;
    auto& blocking = runtime_->blocking();
    Router router;
    const auto note_head = [record](const state::CompanionState&, const RouteRequestHead& head) {
      record->add(std::string(head.request["x-connection"]), std::this_thread::get_id());
      return RouteAdmission{};
    };
    router
        .route(
            http::verb::get, "/thread",
            [record](const state::CompanionState&,
                     RouteRequest request) -> asio::awaitable<HttpResponse> {
              record->add(std::string(request.request["x-connection"]), std::this_thread::get_id());
              co_return status_response(http::status::ok);
            },
            kDefaultBodyLimit, note_head)
        .route(
            http::verb::get, "/after-pool",
            [record, &blocking](const state::CompanionState&,
                                RouteRequest request) -> asio::awaitable<HttpResponse> {
              const std::string connection(request.request["x-connection"]);
              record->add(connection, std::this_thread::get_id());
              auto job = [] { return std::this_thread::get_id(); };
              const auto pool_thread = co_await run_blocking(blocking, std::move(job));
              record->add(connection, std::this_thread::get_id());
              HttpResponse response = status_response(http::status::ok);
              response.body() = pool_thread == std::this_thread::get_id() ? "same" : "other";
              co_return response;
            },
            kDefaultBodyLimit, note_head);
    router.route(http::verb::get, std::string(kWebsocketTarget), refuse_websocket_without_upgrade);
    // A websocket's messages of one type note the thread their handler runs on, as "ws".
    messages_->add("button.invoke", [record](ClientMessage) -> asio::awaitable<void> {
      record->add("ws", std::this_thread::get_id());
      co_return;
    });
    auto bound = std::make_shared<const BoundRouter>(router, state(), true);
    auto gate = make_connection_gate(*runtime_, {}, state().clock);

    auto plain =
        bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(plain) << plain.error();
    plain_endpoint_ = plain->local_endpoint();
    spawn_detached(runtime_->io().get_executor(),
                   serve_plain_listener(*runtime_, std::move(*plain), bound, gate));

    auto tls = transport_security::build_secure_tls_config(*state().transport_identity);
    ASSERT_TRUE(tls) << tls.error();
    auto secure =
        bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(secure) << secure.error();
    tls_endpoint_ = secure->local_endpoint();
    spawn_detached(
        runtime_->io().get_executor(),
        serve_tls_listener(*runtime_, std::move(*secure),
                           std::make_shared<asio::ssl::context>(std::move(*tls)), bound, gate));
  }

  void TearDown() override {
    clients_.clear();
    runtime_->shutdown();
    EXPECT_EQ(runtime_->connections_by_context(), std::vector<std::size_t>(kIoThreads, 0))
        << "every connection gave its home back";
  }

  // A client connection of the given kind, open until the case ends.
  void connect(bool tls) {
    if (!tls) {
      auto& client = clients_.emplace_back(std::in_place_type<PlainClient>, client_io_);
      std::get<PlainClient>(client).connect(plain_endpoint_);
      return;
    }
    auto& client = clients_.emplace_back(std::in_place_type<TlsClient>, client_io_, client_tls_);
    auto& stream = std::get<TlsClient>(client);
    stream.next_layer().connect(tls_endpoint_);
    stream.handshake(asio::ssl::stream_base::client);
  }

  // One request on client `index`, named "c<index>", and its answer's body.
  std::string request(std::size_t index, const std::string& target) {
    http::request<http::string_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set("x-connection", "c" + std::to_string(index));
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    std::visit(
        [&](auto& stream) {
          http::write(stream, request);
          http::read(stream, buffer, response);
        },
        clients_[index]);
    EXPECT_EQ(response.result(), http::status::ok);
    return response.body();
  }

  // Every client's requests in turn, so that a runtime free to move work would get the chance.
  void send_interleaved(const std::string& target) {
    for (int round = 0; round < kRequestsPerConnection; ++round) {
      for (std::size_t index = 0; index < clients_.size(); ++index) request(index, target);
    }
  }

  std::shared_ptr<ThreadRecord> record_ = std::make_shared<ThreadRecord>();
  std::unique_ptr<ServerRuntime> runtime_;
  ip::tcp::endpoint plain_endpoint_;
  ip::tcp::endpoint tls_endpoint_;
  asio::io_context client_io_;
  // The server's certificate is its own; what these cases look at is where it serves.
  asio::ssl::context client_tls_{asio::ssl::context::tls_client};
  std::vector<std::variant<PlainClient, TlsClient>> clients_;
};

// Which connections a case opens: plain or TLS, one each.
struct ConnectionKinds {
  const char* name;
  std::vector<bool> tls;
};

class ConnectionThreadsCase : public ConnectionThreadsTest,
                              public ::testing::WithParamInterface<ConnectionKinds> {};

TEST_P(ConnectionThreadsCase, EachConnectionIsServedOnOneThreadAndTheyAreSpreadOverAll) {
  for (const bool tls : GetParam().tls) connect(tls);
  send_interleaved("/thread");
  const auto seen = record_->threads();
  ASSERT_EQ(seen.size(), GetParam().tls.size());
  ThreadIds all;
  for (const auto& [connection, threads] : seen) {
    EXPECT_EQ(threads.size(), 1U) << connection << " ran on more than one thread";
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), kIoThreads) << "four connections, one on each io thread";
  EXPECT_EQ(runtime_->connections_by_context(), std::vector<std::size_t>(kIoThreads, 1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectionThreadsCase,
                         ::testing::Values(ConnectionKinds{"plain", {false, false, false, false}},
                                           ConnectionKinds{"tls", {true, true, true, true}},
                                           ConnectionKinds{"both", {false, true, true, false}}),
                         [](const auto& kinds) { return std::string(kinds.param.name); });

TEST_F(ConnectionThreadsTest, AHandlerResumesOnItsConnectionsThreadAfterABlockingJob) {
  connect(false);
  connect(true);
  for (int round = 0; round < kRequestsPerConnection; ++round) {
    for (std::size_t index = 0; index < clients_.size(); ++index) {
      EXPECT_EQ(request(index, "/after-pool"), "other") << "the job ran on the blocking pool";
    }
  }
  const auto seen = record_->threads();
  ASSERT_EQ(seen.size(), 2U);
  for (const auto& [connection, threads] : seen) {
    EXPECT_EQ(threads.size(), 1U) << connection << " came back on another thread";
  }
}

TEST_F(ConnectionThreadsTest, AWebsocketsMessagesAreHandledOnItsConnectionsThread) {
  const std::string token(64, 'a');
  pair_device(token);
  // Three plain connections first: the websocket then has the fourth thread to itself.
  for (int index = 0; index < 3; ++index) connect(false);
  for (std::size_t index = 0; index < clients_.size(); ++index) request(index, "/thread");

  beast::websocket::stream<ip::tcp::socket> socket(client_io_);
  socket.next_layer().connect(plain_endpoint_);
  socket.handshake("127.0.0.1", std::string(kWebsocketTarget) + "?token=" + token);
  constexpr int kMessages = 20;
  for (int index = 0; index < kMessages; ++index) {
    socket.write(asio::buffer(std::string(R"({"type":"button.invoke","buttonId":"b1"})")));
  }
  record_->wait_for("ws", kMessages);
  const auto seen = record_->threads();
  ASSERT_EQ(seen.count("ws"), 1U);
  EXPECT_EQ(seen.at("ws").size(), 1U) << "the messages were handled on more than one thread";
  ThreadIds others;
  for (const auto& [connection, threads] : seen) {
    if (connection != "ws") others.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(others.count(*seen.at("ws").begin()), 0U) << "the websocket shares a thread";
  boost::system::error_code ignored;
  socket.next_layer().close(ignored);
}

}  // namespace
}  // namespace tessarix::server
