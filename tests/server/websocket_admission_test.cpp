// Token selection and the admission decisions of both "/ws" listeners, and computer
// self-revocation, as route logic without a socket.
#include "server/http/websocket_admission.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>
#include <optional>
#include <string>

#include "server/http/origin_policy.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

const std::string kPhone(64, 'a');
const std::string kComputer(64, 'c');

HttpRequest upgrade_request(const std::string& target,
                            std::optional<std::string> authorization = std::nullopt) {
  HttpRequest request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  if (authorization) request.set(http::field::authorization, *authorization);
  return request;
}

class AdmissionTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kPhone);
    pair_device(kComputer, "computer");
  }

  unsigned plain_status(const HttpRequest& request, bool loopback = true) {
    auto admitted = accept_client_websocket(state(), request, loopback);
    return admitted ? 101 : admitted.error().result_int();
  }
  unsigned quiet_status(const HttpRequest& request, bool loopback = true) {
    auto admitted = accept_websocket_quiet(state(), request, loopback);
    return admitted ? 101 : admitted.error().result_int();
  }

  HttpResponse revoke_self(std::optional<std::string> authorization) {
    HttpRequest request{http::verb::post, "/computer/revoke-self", 11};
    if (authorization) request.set(http::field::authorization, *authorization);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, handle_computer_revoke_self(state(), RouteRequest{std::move(request), {}, {}}),
        boost::asio::use_future);
    io.run();
    return done.get();
  }

  std::optional<std::string> last_seen(const std::string& token) {
    auto data = state().state->lock();
    return data->registry.at(token).last_seen_at;
  }
};

TEST_F(AdmissionTest, ChoosesTheQueryTokenBeforeTheBearerValue) {
  struct Case {
    std::string target;
    std::optional<std::string> authorization;
    unsigned plain;
    unsigned quiet;
  };
  const std::string bearer = "Bearer " + kPhone;
  const std::vector<Case> cases = {
      {"/ws?token=" + kPhone, std::nullopt, 101, 101},
      {"/ws", bearer, 101, 101},
      {"/ws?other=1&token=" + kPhone, std::nullopt, 101, 101},
      {"/ws", std::nullopt, 401, 401},
      {"/ws?token=", bearer, 401, 401},       // the empty query value wins
      {"/ws", "bearer " + kPhone, 401, 401},  // lower case: no bearer value
      {"/ws", "Bearer" + kPhone, 401, 401},   // no blank
      {"/ws", "Bearer ", 401, 401},           // the empty token
      {"/ws", "Bearer " + kPhone + "\x7f", 401, 401},
      {"/ws?token=" + kPhone, "Bearer \x80", 101, 101},  // a bad header is ignored as a whole
      {"/ws?token=" + std::string(64, 'f'), std::nullopt, 401, 401},
      {"/ws?token=a&token=" + kPhone, std::nullopt, 400, 400},
      {"/ws?token=%zz", std::nullopt, 400, 400},
      {"/ws?token=" + kComputer, std::nullopt, 403, 101},
      {"/ws?token=" + desktop_token_, std::nullopt, 101, 101},
  };
  for (const auto& test : cases) {
    const auto request = upgrade_request(test.target, test.authorization);
    EXPECT_EQ(plain_status(request), test.plain) << test.target;
    EXPECT_EQ(quiet_status(request), test.quiet) << test.target;
  }
}

TEST_F(AdmissionTest, RefusedComputerStillMovesItsLastSeen) {
  ASSERT_EQ(last_seen(kComputer), std::nullopt);
  EXPECT_EQ(plain_status(upgrade_request("/ws?token=" + kComputer)), 403u);
  EXPECT_TRUE(last_seen(kComputer).has_value());
}

TEST_F(AdmissionTest, TheTokenAdmitsUnlessAPageOfAnotherSiteOpensTheSocket) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    std::string target;
    bool loopback;
    unsigned plain;
    unsigned quiet;
  };
  const std::string phone = "/ws?token=" + kPhone;
  const std::string stranger = "/ws?token=" + std::string(64, 'f');
  const std::string web_view(kDesktopWebViewOrigins[0]);
  const std::vector<Case> cases = {
      {"127.0.0.1:4177", std::nullopt, phone, true, 101, 101},
      // Without an Origin the Host is not judged: a VPN (CGNAT) address, a public address, a
      // host name, none at all.
      {"100.64.1.1", std::nullopt, phone, false, 101, 101},
      {"100.64.1.1:4177", std::nullopt, phone, false, 101, 101},
      {"203.0.113.7:4177", std::nullopt, phone, false, 101, 101},
      {"desktop-pc:4177", std::nullopt, phone, false, 101, 101},
      {"", std::nullopt, phone, false, 101, 101},
      {"100.64.1.1:4177", std::nullopt, stranger, false, 401, 401},
      // The companion's own pages.
      {"127.0.0.1:4177", "http://127.0.0.1:4177", phone, true, 101, 101},
      {"192.168.1.20:4177", "http://192.168.1.20:4177", phone, false, 101, 101},
      // The TLS listener's own origin, as a client derives it from the wss:// URL.
      {"192.168.1.20:4180", "https://192.168.1.20:4180", phone, false, 403, 101},
      {"127.0.0.1:4177", web_view, phone, true, 101, 101},
      // The URL a native websocket library opened, on either listener, for the Host it names,
      // whatever that Host is (no browser page sends these).
      {"127.0.0.1:4177", "ws://127.0.0.1:4177", phone, true, 101, 101},
      {"192.168.1.20:4180", "wss://192.168.1.20:4180", phone, false, 101, 101},
      {"100.64.1.1:4177", "ws://100.64.1.1:4177", phone, false, 101, 101},
      {"desktop-pc:4180", "wss://desktop-pc:4180", phone, false, 101, 101},
      {"100.64.1.1:4177", "ws://100.64.1.1:4177", stranger, false, 401, 401},
      // ... but only that Host, with its port, byte for byte.
      {"127.0.0.1:4177", "ws://127.0.0.1", phone, true, 403, 403},
      {"127.0.0.1:4177", "ws://127.0.0.1:4180", phone, true, 403, 403},
      {"127.0.0.1:4177", "wss://evil.example", phone, true, 403, 403},
      {"desktop-pc:4177", "ws://DESKTOP-PC:4177", phone, false, 403, 403},
      {"127.0.0.1:4177", "ws://127.0.0.1:4177/", phone, true, 403, 403},
      {"127.0.0.1:4177", "wss:/127.0.0.1:4177", phone, true, 403, 403},
      {"", "ws://", phone, false, 403, 403},
      // Pages of other sites.
      {"192.168.1.20:4180", "https://192.168.1.20", phone, false, 403, 403},
      {"127.0.0.1:4177", "http://evil.example", phone, true, 403, 403},
      {"100.64.1.1:4177", "http://evil.example", phone, false, 403, 403},
      {"127.0.0.1:4177", "null", phone, true, 403, 403},
      {"127.0.0.1:4177", "HTTP://127.0.0.1:4177", phone, true, 403, 403},
      {"192.168.1.20:4177", web_view, phone, false, 403, 403},
      // A page under a name of its own that leads to the companion (DNS rebinding): the
      // companion serves no page there.
      {"example.com:4177", "http://example.com:4177", phone, false, 403, 403},
      {"100.64.1.1:4177", "http://100.64.1.1:4177", phone, false, 403, 403},
      // Judged before the query and the token.
      {"127.0.0.1:4177", "http://evil.example", "/ws?token=a&token=b", true, 403, 403},
      {"127.0.0.1:4177", "http://evil.example", "/ws", true, 403, 403},
  };
  for (const auto& test : cases) {
    auto request = upgrade_request(test.target);
    if (test.host.empty()) {
      request.erase(http::field::host);
    } else {
      request.set(http::field::host, test.host);
    }
    if (test.origin) request.set(http::field::origin, *test.origin);
    const auto label = test.host + " " + test.origin.value_or("-") + " " + test.target;
    EXPECT_EQ(plain_status(request, test.loopback), test.plain) << label;
    EXPECT_EQ(quiet_status(request, test.loopback), test.quiet) << label;
  }
}

TEST_F(AdmissionTest, AForeignOriginLeavesTheDeviceUntouched) {
  struct Case {
    std::string token;
    std::string host;
    std::optional<std::string> origin;
    unsigned status;
    bool touched;
  };
  const std::vector<Case> cases = {
      {std::string(64, '1'), "127.0.0.1:4177", "http://evil.example", 403, false},
      {std::string(64, '2'), "100.64.1.1:4177", "http://100.64.1.1:4177", 403, false},
      // A phone that reaches the desktop over a VPN is admitted by its token.
      {std::string(64, '3'), "100.64.1.1:4177", std::nullopt, 101, true},
  };
  for (const auto& test : cases) {
    pair_device(test.token);
    auto request = upgrade_request("/ws?token=" + test.token);
    request.set(http::field::host, test.host);
    if (test.origin) request.set(http::field::origin, *test.origin);
    const auto label = test.host + " " + test.origin.value_or("-");
    EXPECT_EQ(quiet_status(request, false), test.status) << label;
    EXPECT_EQ(last_seen(test.token).has_value(), test.touched) << label;
    EXPECT_EQ(plain_status(request, false), test.status) << label;
  }
}

TEST_F(AdmissionTest, ComputerRevokesOnlyItself) {
  auto revocations = state().revocations.subscribe();
  EXPECT_EQ(revoke_self(std::nullopt).result_int(), 401u);
  EXPECT_EQ(revoke_self("bearer " + kComputer).result_int(), 401u);
  EXPECT_EQ(revoke_self("Bearer " + kPhone).result_int(), 403u);
  EXPECT_EQ(revoke_self("Bearer " + desktop_token_).result_int(), 403u);
  EXPECT_EQ(revocations.try_receive().status, runtime::ReceiveStatus::empty);

  const auto done = revoke_self("Bearer " + kComputer);
  EXPECT_EQ(done.result_int(), 204u);
  EXPECT_TRUE(done.body().empty());
  auto revoked = revocations.try_receive();
  ASSERT_EQ(revoked.status, runtime::ReceiveStatus::message);
  EXPECT_EQ(*revoked.message, kComputer);
  {
    auto data = state().state->lock();
    EXPECT_FALSE(data->registry.contains(kComputer));
    EXPECT_TRUE(data->registry.contains(kPhone));
  }
  EXPECT_EQ(revoke_self("Bearer " + kComputer).result_int(), 403u);
}

}  // namespace
}  // namespace tessarix::server
