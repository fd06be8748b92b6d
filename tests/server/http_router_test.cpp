// The router as a function from request to response: patterns and their parameters, the 404
// fallback, the 405 answer, per-route body limits, layers and guards that wrap only what exists,
// and the decisions taken on a request's head before its body.
#include "server/http/http_router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>
#include <optional>
#include <string>

#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;

// Answers 200 with `name`, then " " and each path parameter.
RouteHandler answer(std::string name) {
  return
      [name](const state::CompanionState&, RouteRequest request) -> asio::awaitable<HttpResponse> {
        HttpResponse response{http::status::ok, 11};
        response.body() = name;
        for (const auto& [key, value] : request.path) response.body() += " " + key + "=" + value;
        co_return response;
      };
}

// Marks every answer it wraps.
RouteHandler mark(RouteHandler inner) {
  return [inner = std::move(inner)](const state::CompanionState& state,
                                    RouteRequest request) -> asio::awaitable<HttpResponse> {
    HttpResponse response = co_await inner(state, std::move(request));
    response.set("x-wrapped", "1");
    co_return response;
  };
}

// Refuses with `status` when the request carries the header "x-refuse: <name>"; a request with
// "x-token: good" counts as authenticated.
RouteGuard refuse_on(std::string name, http::status status) {
  return [name, status](const state::CompanionState&, const RouteRequestHead& head) {
    RouteAdmission admission;
    if (head.request["x-refuse"] == name) admission.refusal = status_response(status);
    admission.authenticated = head.request["x-token"] == "good";
    return admission;
  };
}

class HttpRouterTest : public testing::ServerStateTest {
 protected:
  HttpResponse call(const Router& router, http::verb method, std::string target) {
    return call(router, HttpRequest{method, target, 11});
  }
  HttpResponse call(const Router& router, HttpRequest request) {
    BoundRouter bound(router, state());
    std::optional<HttpResponse> response;
    asio::io_context io;
    asio::co_spawn(io, bound.handle(std::move(request), {}),
                   [&response](const std::exception_ptr&, HttpResponse answered) {
                     response = std::move(answered);
                   });
    io.run();
    return std::move(response.value());
  }
};

TEST_F(HttpRouterTest, PathsThatNoRouteMatchesAre404WithoutBody) {
  Router router;
  router.route(http::verb::get, "/pair", answer("pair"));
  for (const char* target : {"/", "/pa", "/pair/", "/pair/x", "//pair", "http://h/pair", "*"}) {
    const auto response = call(router, http::verb::get, target);
    EXPECT_EQ(response.result(), http::status::not_found) << target;
    EXPECT_TRUE(response.body().empty()) << target;
    EXPECT_EQ(response.count(http::field::content_type), 0u) << target;
  }
  EXPECT_EQ(call(router, http::verb::get, "/pair?token=x").body(), "pair");
}

TEST_F(HttpRouterTest, ParametersMatchOneNonEmptySegmentAndArePercentDecoded) {
  Router router;
  router.route(http::verb::get, "/", answer("root"))
      .route(http::verb::get, "/assets/{asset_id}", answer("asset"))
      .route(http::verb::get, "/assets/{asset_id}/blackberry", answer("png"));
  EXPECT_EQ(call(router, http::verb::get, "/").body(), "root");
  EXPECT_EQ(call(router, http::verb::get, "/assets/artwork-1").body(), "asset asset_id=artwork-1");
  EXPECT_EQ(call(router, http::verb::get, "/assets/a%20b%2Fc%zz").body(),
            "asset asset_id=a b/c%zz");
  EXPECT_EQ(call(router, http::verb::get, "/assets/x/blackberry?t=1").body(), "png asset_id=x");
  EXPECT_EQ(call(router, http::verb::get, "/assets/").result(), http::status::not_found);
  EXPECT_EQ(call(router, http::verb::get, "/assets//blackberry").result(), http::status::not_found);
}

TEST_F(HttpRouterTest, AKnownPathWithAnotherMethodIs405WithItsMethods) {
  Router router;
  router.route(http::verb::get, "/pair", answer("get"))
      .route(http::verb::post, "/pair", answer("post"));
  EXPECT_EQ(call(router, http::verb::post, "/pair").body(), "post");
  const auto response = call(router, http::verb::delete_, "/pair");
  EXPECT_EQ(response.result(), http::status::method_not_allowed);
  EXPECT_EQ(response[http::field::allow], "GET,POST");
}

TEST_F(HttpRouterTest, BodyLimitsBelongToTheirRouteAlone) {
  Router router;
  router.route(http::verb::post, "/trackpad/input", answer("t"), 16384)
      .route(http::verb::get, "/trackpad/input", answer("g"));
  BoundRouter bound(router, state());
  EXPECT_EQ(bound.body_limit_for(http::verb::post, "/trackpad/input?x"), 16384u);
  EXPECT_EQ(bound.body_limit_for(http::verb::get, "/trackpad/input"), kDefaultBodyLimit);
  EXPECT_EQ(bound.body_limit_for(http::verb::put, "/trackpad/input"), kDefaultBodyLimit);
  EXPECT_EQ(bound.body_limit_for(http::verb::post, "/other"), kDefaultBodyLimit);
}

TEST_F(HttpRouterTest, ALayerWrapsTheRoutesSoFarAndTheFallbackButNotLaterRoutes) {
  Router router;
  router.route(http::verb::get, "/pair", answer("pair"))
      .layer(mark)
      .route(http::verb::get, "/ws", answer("ws"))
      .route(http::verb::post, "/pair", answer("late"));

  EXPECT_EQ(call(router, http::verb::get, "/pair")["x-wrapped"], "1");
  EXPECT_EQ(call(router, http::verb::get, "/nowhere")["x-wrapped"], "1");
  EXPECT_EQ(call(router, http::verb::put, "/pair")["x-wrapped"], "1");
  EXPECT_EQ(call(router, http::verb::get, "/ws").count("x-wrapped"), 0u);
  EXPECT_EQ(call(router, http::verb::post, "/pair").count("x-wrapped"), 0u);
  // A method added later still shows in the wrapped 405 answer of its path.
  EXPECT_EQ(call(router, http::verb::put, "/pair")[http::field::allow], "GET,POST");
}

TEST_F(HttpRouterTest, GuardsRunOutermostFirstAndOnlyOverWhatTheyWrap) {
  Router router;
  router
      .route(http::verb::post, "/pair", answer("pair"), kDefaultBodyLimit,
             refuse_on("route", http::status::unauthorized))
      .guard(refuse_on("origin", http::status::forbidden))
      .route(http::verb::get, "/ws", answer("ws"));
  BoundRouter bound(router, state());
  const auto decide = [&](http::verb method, std::string target, std::string refuse,
                          std::string token = "") {
    HttpRequest request{method, target, 11};
    request.set("x-refuse", refuse);
    request.set("x-token", token);
    return bound.admit(request, {});
  };
  struct Case {
    http::verb method;
    std::string target;
    std::string refuse;
    std::optional<http::status> refusal;
    bool reads_body;
  };
  const Case cases[] = {
      {http::verb::post, "/pair", "", std::nullopt, true},
      {http::verb::post, "/pair", "route", http::status::unauthorized, true},
      {http::verb::post, "/pair", "origin", http::status::forbidden, true},
      // The router's own answers read no body, and the guard wraps them too.
      {http::verb::get, "/nowhere", "", std::nullopt, false},
      {http::verb::get, "/nowhere", "origin", http::status::forbidden, false},
      {http::verb::get, "/pair", "", std::nullopt, false},
      {http::verb::get, "/pair", "origin", http::status::forbidden, false},
      // A route added after the guard is not judged by it.
      {http::verb::get, "/ws", "origin", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto admission = decide(c.method, c.target, c.refuse);
    EXPECT_EQ(admission.reads_body, c.reads_body) << c.target << " " << c.refuse;
    ASSERT_EQ(admission.verdict.refusal.has_value(), c.refusal.has_value())
        << c.target << " " << c.refuse;
    if (c.refusal) {
      EXPECT_EQ(admission.verdict.refusal->result(), *c.refusal) << c.target;
    }
  }
  EXPECT_TRUE(decide(http::verb::post, "/pair", "", "good").verdict.authenticated);
  EXPECT_FALSE(decide(http::verb::post, "/pair", "").verdict.authenticated);
  // handle() gives the guards' answer too, without reaching the handler.
  HttpRequest refused{http::verb::post, "/pair", 11};
  refused.set("x-refuse", "route");
  EXPECT_EQ(call(router, std::move(refused)).result(), http::status::unauthorized);
  EXPECT_EQ(call(router, http::verb::post, "/pair").body(), "pair");
}

}  // namespace
}  // namespace tessarix::server
