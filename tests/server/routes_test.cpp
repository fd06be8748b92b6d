// The shared routes through the companion router (origin check included): the discovery
// document, the pairing road, the token order of the device routes, the trackpad batch checks
// and the asset identifier rules.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>

#include "records/json_reader.h"
#include "server/companion_server.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"
#include "test_files.h"
#include "transport_security/transport_identity.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

class RoutesTest : public testing::ServerStateTest {
 protected:
  HttpResponse send(http::verb method, std::string target, std::string host = "127.0.0.1:4177",
                    std::string peer = "127.0.0.1",
                    std::vector<std::pair<http::field, std::string>> fields = {},
                    std::string body = "") {
    HttpRequest request{method, target, 11};
    request.set(http::field::host, host);
    for (const auto& [field, value] : fields) request.set(field, value);
    request.body() = std::move(body);
    request.prepare_payload();
    return handle(std::move(request), peer);
  }
  // A request with exactly these header lines, repeated names included, from 127.0.0.1.
  HttpResponse send_lines(http::verb method, std::string target,
                          const std::vector<std::pair<std::string, std::string>>& lines) {
    HttpRequest request{method, target, 11};
    for (const auto& [name, value] : lines) request.insert(name, value);
    return handle(std::move(request), "127.0.0.1");
  }
  HttpResponse handle(HttpRequest request, const std::string& peer) {
    if (!router_) router_ = std::make_unique<BoundRouter>(build_companion_router(), state());
    auto future = asio::co_spawn(
        context_, router_->handle(std::move(request), ip::tcp::endpoint(ip::make_address(peer), 5)),
        asio::use_future);
    context_.restart();
    context_.run();
    return future.get();
  }
  records::JsonValue json_of(const HttpResponse& response) {
    auto value = records::parse_json_value_text(response.body());
    EXPECT_TRUE(value) << response.body();
    return value ? *value : records::JsonValue();
  }

  asio::io_context context_;
  std::unique_ptr<BoundRouter> router_;
};

TEST_F(RoutesTest, DiscoveryDocumentFollowsTheHost) {
  const auto response = send(http::verb::get, "/", "192.168.1.20:5000", "192.168.1.7");
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "application/json");
  const auto doc = json_of(response);
  EXPECT_EQ(*doc.get("port")->as_u64(), 5000u);
  EXPECT_EQ(*doc.get("secureUrl")->as_text(), "https://192.168.1.20:5003");
  EXPECT_EQ(*doc.get("secureWs")->as_text(), "wss://192.168.1.20:5003/ws");
  EXPECT_EQ(*doc.get("ws")->as_text(), "ws://192.168.1.20:5000/ws");
  EXPECT_EQ(*doc.get("trackpadUdp")->as_text(), "192.168.1.20:4178");
  EXPECT_EQ(*doc.get("secureTrackpadUdp")->as_text(), "192.168.1.20:4181");
  EXPECT_EQ(*doc.get("certificateSha256")->as_text(), state().transport_identity->fingerprint());
  EXPECT_TRUE(response.body().starts_with("{\"certificateSha256\""));
  EXPECT_TRUE(response.body().find("\"ws\":") > response.body().find("\"transportProtocol"));

  const auto browser = send(http::verb::get, "/", "192.168.1.20:4177", "192.168.1.7",
                            {{http::field::accept, "text/html,application/xhtml+xml"}});
  EXPECT_EQ(browser.result(), http::status::temporary_redirect);
  EXPECT_EQ(browser[http::field::location], "/web");
  const auto odd = send(http::verb::get, "/", "192.168.1.20:4177", "192.168.1.7",
                        {{http::field::accept, "text/html\x01"}});
  EXPECT_EQ(odd.result(), http::status::ok);
}

TEST_F(RoutesTest, ARequestWithMoreThanOneHostLineIsABadRequest) {
  struct Case {
    const char* name;
    const char* target;
    std::vector<std::pair<std::string, std::string>> lines;
    http::status status;
  };
  const std::vector<Case> cases = {
      {"one host", "/", {{"Host", "127.0.0.1:4177"}}, http::status::ok},
      {"the same host twice",
       "/",
       {{"Host", "127.0.0.1:4177"}, {"Host", "127.0.0.1:4177"}},
       http::status::bad_request},
      {"a foreign second host",
       "/",
       {{"Host", "127.0.0.1:4177"}, {"Host", "evil.example"}},
       http::status::bad_request},
      {"a foreign first host",
       "/",
       {{"Host", "evil.example"}, {"Host", "127.0.0.1:4177"}},
       http::status::bad_request},
      {"a route that needs a token",
       "/device/status?token=x",
       {{"Host", "127.0.0.1:4177"}, {"host", "127.0.0.1:4177"}},
       http::status::bad_request},
      {"the landing page",
       "/web",
       {{"Host", "127.0.0.1:4177"}, {"Host", "evil.example"}},
       http::status::bad_request},
      {"no route",
       "/nowhere",
       {{"Host", "127.0.0.1:4177"}, {"Host", "127.0.0.1:4177"}},
       http::status::bad_request},
  };
  for (const auto& c : cases) {
    const auto response = send_lines(http::verb::get, c.target, c.lines);
    EXPECT_EQ(response.result(), c.status) << c.name;
  }
  EXPECT_FALSE(state().state->lock()->pairing_session) << "a refused /web opens no session";
}

TEST_F(RoutesTest, TheLandingPageIsRefusedToPagesOfOtherSites) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines;
    bool served;
  };
  const std::vector<Case> cases = {
      {"another site's image",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}},
       false},
      {"a page on another port of this computer", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"a value no browser sends", {{"Sec-Fetch-Site", "bogus"}}, false},
      {"two fetch-site lines",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "cross-site"}},
       false},
      {"a foreign origin", {{"Origin", "http://evil.example"}}, false},
      {"a foreign origin calling itself the same",
       {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"the user's own navigation",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}},
       true},
      {"a reload of the page", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"the page's own origin",
       {{"Origin", "http://127.0.0.1:4177"}, {"Sec-Fetch-Site", "same-origin"}},
       true},
      {"a client without fetch metadata", {}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> lines = {{"Host", "127.0.0.1:4177"}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const auto response = send_lines(http::verb::get, "/web", lines);
    if (!c.served) {
      EXPECT_EQ(response.result(), http::status::forbidden) << c.name;
      EXPECT_EQ(response.body(), "") << c.name;
      EXPECT_FALSE(state().state->lock()->pairing_session) << c.name << ": opened a session";
      continue;
    }
    ASSERT_EQ(response.result(), http::status::ok) << c.name;
    const auto pin = state().state->lock()->pairing_session->pin;
    EXPECT_NE(response.body().find("id=\"pin\">" + pin + "<"), std::string::npos) << c.name;
  }
}

TEST_F(RoutesTest, PairingRoadFromWebPageToConfirmation) {
  EXPECT_EQ(send(http::verb::get, "/pair").result(), http::status::locked);
  EXPECT_EQ(send(http::verb::get, "/web", "192.168.1.20:4177", "192.168.1.7").result(),
            http::status::forbidden);
  EXPECT_EQ(send(http::verb::get, "/pair").result(), http::status::locked);  // no session opened

  const auto page = send(http::verb::get, "/web");
  ASSERT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  const auto pin = state().state->lock()->pairing_session->pin;
  EXPECT_NE(page.body().find("id=\"pin\">" + pin + "<"), std::string::npos);
  EXPECT_EQ(send(http::verb::get, "/web").body(), page.body());  // the same session again

  const auto info = send(http::verb::get, "/pair", "10.0.0.5:4177", "10.0.0.9");
  ASSERT_EQ(info.result(), http::status::ok);
  EXPECT_EQ(*json_of(info).get("pairUrl")->as_text(), "http://10.0.0.5:4177/pair");
  EXPECT_EQ(info.body().find(pin), std::string::npos);

  const std::vector<std::pair<http::field, std::string>> json = {
      {http::field::content_type, "application/json"}};
  EXPECT_EQ(
      send(http::verb::post, "/pair/confirm", "127.0.0.1:4177", "127.0.0.1", {}, R"({"pin":"1"})")
          .result(),
      http::status::unsupported_media_type);
  EXPECT_EQ(
      send(http::verb::post, "/pair/confirm", "127.0.0.1:4177", "127.0.0.1", json, "{").result(),
      http::status::bad_request);
  EXPECT_EQ(
      send(http::verb::post, "/pair/confirm", "127.0.0.1:4177", "127.0.0.1", json, R"({"pin":1})")
          .result(),
      http::status::unprocessable_entity);
  const auto paired = send(http::verb::post, "/pair/confirm", "127.0.0.1:4177", "127.0.0.1", json,
                           R"({"pin":")" + pin + R"("})");
  ASSERT_EQ(paired.result(), http::status::ok) << paired.body();
  const auto token = *json_of(paired).get("token")->as_text();

  const auto status = send(http::verb::get, "/device/status?token=" + token);
  ASSERT_EQ(status.result(), http::status::ok);
  EXPECT_TRUE(json_of(status).get("device")->get("lastSeenAt")->is_text());
}

TEST_F(RoutesTest, TokenOrderDiffersBetweenStatusAndAssets) {
  pair_device("token-B");
  state().state->lock()->icon_assets["artwork-1"] = {"bytes", "image/jpeg"};
  const auto bearer = [](std::string token) {
    return std::vector<std::pair<http::field, std::string>>{
        {http::field::authorization, "Bearer " + token}};
  };
  EXPECT_EQ(send(http::verb::get, "/device/status").result(), http::status::unauthorized);
  EXPECT_EQ(
      send(http::verb::get, "/device/status", "127.0.0.1:4177", "127.0.0.1", bearer("")).result(),
      http::status::unauthorized);
  EXPECT_EQ(
      send(http::verb::get, "/device/status", "127.0.0.1:4177", "127.0.0.1", bearer("token-B"))
          .result(),
      http::status::ok);
  EXPECT_EQ(send(http::verb::get, "/device/status?token=A", "127.0.0.1:4177", "127.0.0.1",
                 bearer("token-B"))
                .result(),
            http::status::unauthorized);
  EXPECT_EQ(send(http::verb::get, "/device/status?token=token-B&token=x").result(),
            http::status::bad_request);

  const auto asset = send(http::verb::get, "/assets/artwork-1?token=token-B");
  ASSERT_EQ(asset.result(), http::status::ok);
  EXPECT_EQ(asset.body(), "bytes");
  EXPECT_EQ(asset[http::field::content_type], "image/jpeg");
  EXPECT_EQ(asset[http::field::cache_control], "private, max-age=86400");
  EXPECT_EQ(send(http::verb::get, "/assets/artwork-1?token=token-B", "127.0.0.1:4177", "127.0.0.1",
                 bearer("A"))
                .result(),
            http::status::unauthorized);
  EXPECT_EQ(send(http::verb::get, "/assets/artwork-1/blackberry?token=token-B").result(),
            http::status::unsupported_media_type);
  EXPECT_EQ(send(http::verb::get, "/assets/other/blackberry?token=token-B").result(),
            http::status::not_found);
}

// The interface exports icons drawn from this route, so its own origins may read them; the
// header is never given to another origin.
TEST_F(RoutesTest, AssetsAllowOnlyTheDesktopWindowOriginsToReadThem) {
  pair_device("token-B");
  state().state->lock()->icon_assets["app-icon-custom-play-0f766e.png"] = {"png", "image/png"};
  struct Case {
    std::string origin;
    std::string peer;
    http::status status;
    std::string allowed;
  };
  const Case cases[] = {
      {"", "127.0.0.1", http::status::ok, ""},
      {"tessarix://localhost", "127.0.0.1", http::status::ok, "tessarix://localhost"},
      {"http://tessarix.localhost", "127.0.0.1", http::status::ok, "http://tessarix.localhost"},
      {"http://127.0.0.1:4177", "127.0.0.1", http::status::ok, ""},
      {"http://tessarix.localhost.example", "127.0.0.1", http::status::forbidden, ""},
      {"https://example.com", "127.0.0.1", http::status::forbidden, ""},
      {"tessarix://localhost", "192.168.1.7", http::status::forbidden, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " from " + c.peer);
    std::vector<std::pair<http::field, std::string>> fields;
    if (!c.origin.empty()) fields.emplace_back(http::field::origin, c.origin);
    const auto response =
        send(http::verb::get, "/assets/app-icon-custom-play-0f766e.png?token=token-B",
             "127.0.0.1:4177", c.peer, fields);
    EXPECT_EQ(response.result(), c.status);
    EXPECT_EQ(response[http::field::access_control_allow_origin], c.allowed);
    if (c.status == http::status::ok) {
      EXPECT_EQ(response[http::field::vary], "Origin");
    }
  }
}

TEST_F(RoutesTest, AssetIdentifiersWithSeparatorsNeverReachTheDisk) {
  pair_device("token-B");
  const auto icons = folder_.path() / "config" / "deck-icons";
  std::filesystem::create_directories(icons);
  testing_support::put_file(icons / "app-icon-0123456789abcdef01234567.png", "png-bytes");
  testing_support::put_file(folder_.path() / "config" / "evil.png", "secret");
  for (const std::string id : {"app-icon-..%2Fevil.png", "app-icon-..%5Cevil.png", "app-icon-x.PNG",
                               "icon.png", "builtin:play"}) {
    const auto response = send(http::verb::get, "/assets/" + id + "?token=token-B");
    EXPECT_EQ(response.result(), http::status::not_found) << id;
    EXPECT_EQ(response.body(), R"({"error":"asset_not_found"})") << id;
  }
  const std::string icon = "/assets/app-icon-0123456789abcdef01234567.png?token=token-B";
  EXPECT_EQ(send(http::verb::get, icon).body(), "png-bytes");
  std::filesystem::remove(icons / "app-icon-0123456789abcdef01234567.png");
  EXPECT_EQ(send(http::verb::get, icon).body(), "png-bytes");  // served from memory now
}

TEST_F(RoutesTest, TrackpadBatchSizeAndTypes) {
  pair_device("token-B");
  const std::vector<std::pair<http::field, std::string>> json = {
      {http::field::content_type, "application/json"}};
  const auto post = [&](const std::string& body, const std::string& token = "token-B") {
    return send(http::verb::post, "/trackpad/input?token=" + token, "127.0.0.1:4177", "127.0.0.1",
                json, body)
        .result();
  };
  // A body refused by its reader leaves the device's lastSeenAt as it was: the token was only
  // checked, on the request's head, not touched.
  EXPECT_EQ(post("{"), http::status::bad_request);
  EXPECT_FALSE(state().state->lock()->registry["token-B"].last_seen_at);
  const auto batch = [](int count, std::string_view second = "trackpad.event") {
    std::string body = R"({"events":[)";
    for (int i = 0; i < count; ++i) {
      if (i > 0) body += ',';
      body += R"({"type":")" + std::string(i == 1 ? second : "trackpad.event") +
              R"(","event":"move","dx":1,"dy":2})";
    }
    return body + "]}";
  };
  EXPECT_EQ(post(batch(0)), http::status::bad_request);
  EXPECT_TRUE(state().state->lock()->registry["token-B"].last_seen_at);  // refreshed regardless
  EXPECT_EQ(post(batch(17)), http::status::bad_request);
  EXPECT_EQ(post(batch(3, "other")), http::status::bad_request);
  EXPECT_EQ(post(batch(16)), http::status::no_content);
  EXPECT_EQ(post(batch(1), "unknown"), http::status::unauthorized);
  // Credentials are decided on the head, before any body is read: an unknown token is refused
  // whatever its body holds.
  EXPECT_EQ(post("{", "unknown"), http::status::unauthorized);
  EXPECT_EQ(post(R"({"events":[)" + std::string(16384, ' ') + "]}"),
            http::status::payload_too_large);
}

TEST_F(RoutesTest, ForeignOriginOnAnUnknownPathIsRefusedBeforeTheFallback) {
  EXPECT_EQ(send(http::verb::get, "/nothing", "127.0.0.1:4177", "127.0.0.1",
                 {{http::field::origin, "http://evil.example"}})
                .result(),
            http::status::forbidden);
  EXPECT_EQ(send(http::verb::get, "/nothing").result(), http::status::not_found);
}

}  // namespace
}  // namespace tessarix::server
