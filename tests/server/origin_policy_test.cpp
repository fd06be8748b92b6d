// The origin check: the browser's host rules (number forms, IPv6, names), the allowed ranges,
// the Host/authority agreement and the Origin rules, and that the layer answers 403 before the
// handler runs.
#include "server/http/origin_policy.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>

#include "server/http/request_authority.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

TEST(HostText, BrowserNumberFormsAndBracketedIpv6Parse) {
  struct Case {
    std::string_view text;
    std::uint32_t address;
  };
  for (const auto& [text, address] :
       {Case{"127.1", 0x7F000001}, Case{"0x7f.0.0.1", 0x7F000001},
        Case{"0177.0.0.1:80", 0x7F000001}, Case{"192.168.1.20.", 0xC0A80114},
        Case{"3232235796", 0xC0A80114}}) {
    const auto host = parse_host_text(text);
    ASSERT_TRUE(host && std::holds_alternative<Ipv4Host>(*host)) << text;
    EXPECT_EQ(std::get<Ipv4Host>(*host).address, address) << text;
  }
  const auto v6 = parse_host_text("[::1]:4177");
  ASSERT_TRUE(v6 && std::holds_alternative<Ipv6Host>(*v6));
  EXPECT_EQ(std::get<Ipv6Host>(*v6).pieces, (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  const auto mapped = parse_host_text("[::ffff:127.0.0.1]");
  ASSERT_TRUE(mapped && std::holds_alternative<Ipv6Host>(*mapped));
  EXPECT_EQ(std::get<Ipv6Host>(*mapped).pieces[5], 0xFFFF);
  EXPECT_EQ(std::get<Ipv6Host>(*mapped).pieces[6], 0x7F00);
  const auto name = parse_host_text("Desktop-PC.LOCAL:4177");
  ASSERT_TRUE(name && std::holds_alternative<NameHost>(*name));
  EXPECT_EQ(std::get<NameHost>(*name).name, "desktop-pc.local");
}

TEST(HostText, TextsThatAreNoBareHostFail) {
  for (const std::string_view text :
       {"", "192.168.1.20:4177/x", "user@192.168.1.20", "user:pw@localhost", "host?q", "host#f",
        "256.0.0.1", "1.2.3.4.5", "08.0.0.1", "0x7g.0.0.1", "[::1", "[1:2:3:4:5:6:7:8:9]",
        "[::1%eth0]", "localhost:99999", "localhost:x", "a b"}) {
    EXPECT_FALSE(parse_host_text(text)) << text;
  }
  // A lone trailing slash is the root path, which a URL always has.
  EXPECT_TRUE(parse_host_text("localhost:4177/"));
}

TEST(HostText, AllowedHostsAreTheLocalRangesAndNames) {
  const auto allowed = [](std::string_view text) {
    const auto host = parse_host_text(text);
    return host && is_allowed_host(*host);
  };
  for (const std::string_view text :
       {"192.168.1.20:4177", "10.1.2.3", "127.1", "169.254.0.9", "172.31.255.255", "[::1]",
        "[fe80::1]:4177", "[fd00::5]", "localhost", "LOCALHOST:4177", "desktop-pc.local"}) {
    EXPECT_TRUE(allowed(text)) << text;
  }
  for (const std::string_view text :
       {"172.32.0.1", "8.8.8.8", "0.0.0.0", "[2001:db8::1]:4177", "[::ffff:127.0.0.1]",
        "localhost.", "desktop-pc", "example.com", "desktop.local."}) {
    EXPECT_FALSE(allowed(text)) << text;
  }
}

http::fields headers(std::optional<std::string_view> host, std::optional<std::string_view> origin) {
  http::fields fields;
  if (host) fields.set(http::field::host, *host);
  if (origin) fields.set(http::field::origin, *origin);
  return fields;
}

TEST(OriginPolicy, HostAndOriginRules) {
  struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> authority;
    bool loopback;
    bool allowed;
  };
  const std::string web_view(kDesktopWebViewOrigins[0]);
  const Case cases[] = {
      {"192.168.1.20:4177", std::nullopt, std::nullopt, false, true},
      {"example.com", std::nullopt, std::nullopt, false, false},
      {std::nullopt, std::nullopt, std::nullopt, false, false},
      {"192.168.1.20:4177", "http://192.168.1.20:4177", std::nullopt, false, true},
      {"192.168.1.20:4177", "http://192.168.1.20", std::nullopt, false, false},
      {"192.168.1.20:4177", "null", std::nullopt, false, false},
      {"192.168.1.20:4180", "https://192.168.1.20:4180", std::nullopt, false, false},
      {"LOCALHOST:4177", "http://localhost:4177", std::nullopt, false, false},
      {"LOCALHOST:4177", "http://LOCALHOST:4177", std::nullopt, false, true},
      {"127.0.0.1:4177", web_view, std::nullopt, true, true},
      {"127.0.0.1:4177", web_view, std::nullopt, false, false},
      {"127.0.0.1:4177", "http://evil.example", std::nullopt, true, false},
      {std::nullopt, std::nullopt, "192.168.1.20:4177", false, true},
      {"192.168.1.20:4177", std::nullopt, "192.168.1.21:4177", false, false},
      {"LocalHost:1", std::nullopt, "localhost:1", false, true},
      {"192.168.1.20\x7f", std::nullopt, std::nullopt, false, false},
      {"192.168.1.20\x80", std::nullopt, std::nullopt, false, false},
      {"127.0.0.1", "http://127.0.0.1\x01", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_request_origin_policy(headers(c.host, c.origin), c.authority, c.loopback),
              c.allowed)
        << c.host.value_or("-") << " " << c.origin.value_or("-") << " "
        << c.authority.value_or("-");
  }
}

TEST(OriginPolicy, AuthorityComesOnlyFromAbsoluteTargets) {
  EXPECT_EQ(target_authority("http://10.0.0.5:4177/pair?x"), "10.0.0.5:4177");
  EXPECT_FALSE(target_authority("/pair"));
  EXPECT_FALSE(target_authority("/x?u=http://a"));
  EXPECT_FALSE(target_authority("http:///pair"));
}

class OriginLayerTest : public testing::ServerStateTest {};

TEST_F(OriginLayerTest, RefusedRequestNeverReachesTheHandler) {
  bool ran = false;
  RouteHandler inner = [&ran](const state::CompanionState&,
                              RouteRequest) -> asio::awaitable<HttpResponse> {
    ran = true;
    co_return status_response(http::status::ok);
  };
  const auto layered = check_request_origin(inner);
  asio::io_context context;
  const auto answer = [&](std::string_view host, std::string_view origin) {
    RouteRequest request;
    request.request = HttpRequest{http::verb::get, "/", 11};
    request.request.set(http::field::host, host);
    if (!origin.empty()) request.request.set(http::field::origin, origin);
    request.peer = ip::tcp::endpoint(ip::make_address("127.0.0.1"), 5000);
    auto future = asio::co_spawn(context, layered(state(), std::move(request)), asio::use_future);
    context.restart();
    context.run();
    return future.get().result();
  };
  EXPECT_EQ(answer("127.0.0.1:4177", "http://evil.example"), http::status::forbidden);
  EXPECT_EQ(answer("evil.example", ""), http::status::forbidden);
  EXPECT_FALSE(ran);
  EXPECT_EQ(answer("127.0.0.1:4177", "http://127.0.0.1:4177"), http::status::ok);
  EXPECT_TRUE(ran);
}

TEST(RequestAuthority, PortsAndFallbacks) {
  struct Case {
    std::optional<std::string_view> host;
    std::string_view authority;
  };
  for (const auto& [host, authority] :
       {Case{"192.168.1.20:4177", "192.168.1.20:4177"}, Case{"192.168.1.20", "192.168.1.20:4177"},
        Case{"[fe80::1]", "[fe80::1]:4177"}, Case{"[fe80::1]:4180", "[fe80::1]:4180"},
        Case{"host:+", "host:+:4177"}, Case{"host:99999", "host:99999:4177"},
        Case{"host:+80", "host:+80"}, Case{"  10.0.0.5:1 ", "10.0.0.5:1"},
        Case{std::nullopt, "default:4177"}, Case{"  ", "default:4177"},
        Case{"bad\x01", "default:4177"}}) {
    EXPECT_EQ(request_authority(host, "default", 4177), authority) << host.value_or("-");
  }
  EXPECT_EQ(secure_port_for_authority("h:4177"), 4180);
  EXPECT_EQ(secure_port_for_authority("h:8000"), 8003);
  EXPECT_EQ(secure_port_for_authority("h:65534"), 65535);
  EXPECT_EQ(secure_port_for_authority("h"), 4180);
  EXPECT_EQ(secure_port_for_authority("h:x"), 4180);
  EXPECT_EQ(host_with_port("[fe80::1]:5000", 5003), "[fe80::1]:5003");
  EXPECT_EQ(host_with_port("192.168.1.20:5000", 4178), "192.168.1.20:4178");
  EXPECT_EQ(authority_port("[fe80::1]:5000", 4177), 5000);
}

}  // namespace
}  // namespace tessarix::server
