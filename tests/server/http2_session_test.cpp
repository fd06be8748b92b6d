// HTTP/2 request assembly: pseudo-header fields into method, target and request authority, the
// Host the routes read, cookie crumbs, the header and body limits with the statuses they answer,
// an assembled request through the router's origin check, the control-frame budget and the
// header decoding budget.
#include "server/http2_session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>
#include <string>
#include <utility>
#include <vector>

#include "server/http/origin_policy.h"
#include "server/http_session.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

using Field = std::pair<std::string, std::string>;

std::size_t fixed_limit(http::verb, std::string_view) {
  return 16;
}

Http2RequestAssembly assembled(const std::vector<Field>& fields) {
  Http2RequestAssembly assembly;
  for (const auto& [name, value] : fields) assembly.add_field(name, value);
  return assembly;
}

std::string header_of(const HttpRequest& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? "<none>" : std::string(found->value());
}

TEST(Http2RequestAssembly, PseudoFieldsBecomeTheRequestAndTheAuthorityItsHost) {
  struct Case {
    std::string name;
    std::vector<Field> fields;
    std::optional<std::string> authority;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"authority becomes the Host",
       {{":method", "GET"},
        {":scheme", "https"},
        {":authority", "192.168.1.20:4180"},
        {":path", "/pair?x=1"}},
       "192.168.1.20:4180",
       "192.168.1.20:4180"},
      // The origin check compares the two; the Host is not overwritten.
      {"a Host of its own is kept",
       {{":method", "GET"},
        {":authority", "192.168.1.20:4180"},
        {":path", "/pair?x=1"},
        {"host", "evil.example"}},
       "192.168.1.20:4180",
       "evil.example"},
      {"an empty authority is none",
       {{":method", "GET"}, {":authority", ""}, {":path", "/pair?x=1"}},
       std::nullopt,
       "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto assembly = assembled(c.fields);
    EXPECT_EQ(assembly.end_headers(fixed_limit), std::nullopt);
    EXPECT_EQ(assembly.authority(), c.authority);
    const auto request = assembly.take_request();
    EXPECT_EQ(request.method(), http::verb::get);
    EXPECT_EQ(request.target(), "/pair?x=1");
    EXPECT_EQ(header_of(request, http::field::host), c.host);
  }
}

TEST(Http2RequestAssembly, CookieCrumbsJoinAndUnknownMethodsKeepTheirName) {
  auto assembly = assembled({{":method", "BREW"},
                             {":path", "/"},
                             {"cookie", "a=1"},
                             {"x-note", "kept"},
                             {"cookie", "b=2"}});
  EXPECT_EQ(assembly.end_headers(fixed_limit), std::nullopt);
  const auto request = assembly.take_request();
  EXPECT_EQ(request.method(), http::verb::unknown);
  EXPECT_EQ(request.method_string(), "BREW");
  EXPECT_EQ(header_of(request, http::field::cookie), "a=1; b=2");
  EXPECT_EQ(request["x-note"], "kept");
}

TEST(Http2RequestAssembly, HeaderListBeyondTheLimitIsAnswered431) {
  // Each field counts name + value + 32; the pseudo-header fields count too.
  const std::vector<Field> request_line = {{":method", "GET"}, {":path", "/"}};
  std::size_t used = 0;
  for (const auto& [name, value] : request_line) used += name.size() + value.size() + 32;
  const std::size_t fill = kHeaderLimit - used - 32 - 1;  // "x" + value fills the list exactly

  auto exact = assembled(request_line);
  exact.add_field("x", std::string(fill, 'v'));
  EXPECT_EQ(exact.end_headers(fixed_limit), std::nullopt);

  auto over = assembled(request_line);
  over.add_field("x", std::string(fill + 1, 'v'));
  EXPECT_EQ(over.end_headers(fixed_limit), http::status::request_header_fields_too_large);

  auto trailers = assembled(request_line);
  EXPECT_EQ(trailers.end_headers(fixed_limit), std::nullopt);
  trailers.add_trailer_field("x", std::string(fill + 1, 'v'));
  EXPECT_EQ(trailers.trailer_refusal(), http::status::request_header_fields_too_large);
}

TEST(Http2RequestAssembly, BodyBeyondTheRouteLimitIsAnswered413) {
  struct Case {
    std::string name;
    std::optional<std::string> content_length;
    std::vector<std::string> chunks;
    std::optional<http::status> at_headers;
    std::optional<http::status> at_data;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", "16", {"0123456789", "abcdef"}, std::nullopt, std::nullopt},
      {"announced beyond", "17", {}, http::status::payload_too_large, std::nullopt},
      {"announced beyond 64 bits",
       "99999999999999999999999",
       {},
       http::status::payload_too_large,
       std::nullopt},
      {"unannounced, grows beyond",
       std::nullopt,
       {"0123456789", "abcdefg"},
       std::nullopt,
       http::status::payload_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto assembly = assembled({{":method", "POST"}, {":path", "/trackpad/input"}});
    if (c.content_length) assembly.add_field("content-length", *c.content_length);
    EXPECT_EQ(assembly.end_headers(fixed_limit), c.at_headers);
    std::optional<http::status> refusal;
    for (const auto& chunk : c.chunks) {
      if (!refusal) refusal = assembly.add_data(chunk);
    }
    EXPECT_EQ(refusal, c.at_data);
    if (!c.at_headers && !c.at_data) {
      EXPECT_EQ(assembly.take_request().body(), "0123456789abcdef");
    }
  }
}

TEST(Http2RequestAssembly, ExpectContinueIsSeen) {
  auto assembly = assembled({{":method", "POST"}, {":path", "/"}, {"expect", "100-continue"}});
  EXPECT_TRUE(assembly.expects_continue());
  EXPECT_FALSE(assembled({{":method", "POST"}, {":path", "/"}}).expects_continue());
}

// The assembled request through the router: the ":authority" is what the origin check judges.
class Http2OriginTest : public testing::ServerStateTest {};

TEST_F(Http2OriginTest, TheAuthorityReachesTheOriginCheck) {
  Router router;
  router.route(
      http::verb::get, "/pair",
      [](const state::CompanionState&, RouteRequest request) -> asio::awaitable<HttpResponse> {
        auto response = status_response(http::status::ok);
        response.body() = header_of(request.request, http::field::host);
        co_return response;
      });
  router.layer(check_request_origin);
  const BoundRouter bound(std::move(router), state());
  const ip::tcp::endpoint peer(ip::make_address("192.168.1.30"), 50000);

  struct Case {
    std::string name;
    std::vector<Field> extra;
    http::status status;
  };
  const std::vector<Case> cases = {
      {"a LAN authority alone", {{":authority", "192.168.1.20:4180"}}, http::status::ok},
      {"a public authority", {{":authority", "8.8.8.8:4180"}}, http::status::forbidden},
      {"a Host that contradicts it",
       {{":authority", "192.168.1.20:4180"}, {"host", "192.168.1.21:4180"}},
       http::status::forbidden},
      {"neither authority nor Host", {}, http::status::forbidden},
      {"an Origin of the authority",
       {{":authority", "192.168.1.20:4180"}, {"origin", "http://192.168.1.20:4180"}},
       http::status::ok},
      {"an https Origin",
       {{":authority", "192.168.1.20:4180"}, {"origin", "https://192.168.1.20:4180"}},
       http::status::forbidden},
  };
  asio::io_context context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = std::vector<Field>{{":method", "GET"}, {":path", "/pair"}};
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    auto assembly = assembled(fields);
    ASSERT_EQ(assembly.end_headers(fixed_limit), std::nullopt);
    auto authority = assembly.authority();
    auto future =
        asio::co_spawn(context, bound.handle(assembly.take_request(), peer, std::move(authority)),
                       asio::use_future);
    context.restart();
    context.run();
    const auto response = future.get();
    EXPECT_EQ(response.result(), c.status);
    if (c.status == http::status::ok) {
      EXPECT_EQ(response.body(), "192.168.1.20:4180");
    }
  }
}

// Frames arriving every `spacing` from one instant: how many the budget lets through before the
// first it refuses (all of `most` when none is refused).
std::size_t frames_let_through(std::chrono::microseconds spacing, std::size_t most) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours{24};
  ControlFrameBudget budget(start);
  for (std::size_t frame = 0; frame < most; ++frame) {
    if (!budget.spend(start + spacing * static_cast<long>(frame))) return frame;
  }
  return most;
}

TEST(ControlFrameBudget, ABurstThenASteadyRate) {
  struct Case {
    const char* what;
    std::chrono::microseconds spacing;
    std::size_t most;
    std::size_t let_through;
  };
  using std::chrono::microseconds;
  const std::vector<Case> cases = {
      {"all at once: the burst", microseconds{0}, 5000, kControlFrameBurst},
      {"at the steady rate, for a minute", microseconds{10'000}, 6000, 6000},
      // Twice the rate fills the bucket by 100 frames a second: full after ten seconds.
      {"at twice the rate", microseconds{5'000}, 5000, 2 * kControlFrameBurst - 1},
      {"a WINDOW_UPDATE flood", microseconds{1}, 100'000, kControlFrameBurst},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(frames_let_through(test.spacing, test.most), test.let_through) << test.what;
  }
}

TEST(ControlFrameBudget, OnceSpentItStaysSpent) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours{24};
  ControlFrameBudget budget(start);
  for (std::uint32_t frame = 0; frame < kControlFrameBurst; ++frame)
    ASSERT_TRUE(budget.spend(start));
  EXPECT_FALSE(budget.spend(start));
  EXPECT_FALSE(budget.spend(start + std::chrono::hours{1}));
}

TEST(HeaderDecodingBudget, ReferencesToALargeFieldPassItWhileOrdinaryRequestsNeverDo) {
  struct Case {
    const char* what;
    std::size_t sent_per_list;     // bytes of each header block
    std::size_t decoded_per_list;  // what it decodes to, 32 bytes a field included
    std::size_t lists;
    bool passes;
  };
  const std::vector<Case> cases = {
      // A browser's first request, then its repeats: a few bytes of references each.
      {"first requests, literal", 600, 900, 1000, false},
      {"repeated requests, indexed", 12, 900, 100'000, false},
      {"one list at the limit, from one byte", 1, kHeaderLimit - 200, 1, false},
      // 16 one-byte references to a 4,000-byte field, again and again.
      {"lists just under the limit from references", 16, 16 * 4'040, 100, true},
      {"a frame of references", 16'384, 16'384 * 4'040, 1, true},
  };
  for (const auto& c : cases) {
    HeaderDecodingBudget budget;
    bool passed = false;
    for (std::size_t list = 0; list < c.lists && !passed; ++list) {
      budget.received(c.sent_per_list);
      passed = !budget.decoded(c.decoded_per_list);
    }
    EXPECT_EQ(passed, c.passes) << c.what;
  }
}

}  // namespace
}  // namespace tessarix::server
