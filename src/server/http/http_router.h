// The HTTP router both listeners serve: routes by method and path pattern ("/assets/{asset_id}"),
// each with its request-body limit and the checks it makes on the request's head (credentials,
// origin) before any body is read, layers and guards that wrap the routes added so far together
// with the fallback, and the 404 fallback itself. Route logic is a function from request to
// response, so it is testable without a socket; the connection handling lives in http_session.h.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_budget.h"
#include "state/companion_state.h"

namespace tessarix::server {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;
// The request line and header fields, all a route may judge before the body is read.
using HttpRequestHead = http::request_header<>;

// What a request may send as its body unless its route says otherwise: the limit that the
// HTTP framework applies by default. Longer bodies are refused with 413 before any handler runs.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// Values of the "{name}" segments of the matched pattern, percent-decoded.
using PathParameters = std::map<std::string, std::string, std::less<>>;

struct RouteRequest {
  HttpRequest request;
  // The peer's socket address, read by the origin check and the pairing routes.
  boost::asio::ip::tcp::endpoint peer;
  PathParameters path;
  // The ":authority" of an HTTP/2 request; over HTTP/1.1 the target itself carries any authority.
  std::optional<std::string> authority = std::nullopt;
};

// A handler gets the router's own copy of the state, which lives as long as the router.
using RouteHandler =
    std::function<boost::asio::awaitable<HttpResponse>(const state::CompanionState&, RouteRequest)>;
// Takes the handler it wraps and answers the wrapped one.
using RouteLayer = std::function<RouteHandler(RouteHandler)>;

// A request as its checks see it before the body is read.
struct RouteRequestHead {
  const HttpRequestHead& request;
  const boost::asio::ip::tcp::endpoint& peer;
  const PathParameters& path;
  std::optional<std::string_view> authority = std::nullopt;
};

// What the checks of a request's head decided.
struct RouteAdmission {
  // The answer, given without reading the body; none lets the request on to its body and handler.
  std::optional<HttpResponse> refusal = std::nullopt;
  // A paired device's token was found good: the connection counts as authenticated from here on.
  bool authenticated = false;
};

// A check over the request's head alone. It must not change state: a request it lets pass may
// still be refused by the next check or by its body.
using RouteGuard =
    std::function<RouteAdmission(const state::CompanionState&, const RouteRequestHead&)>;

// A response with no body and no content type.
HttpResponse status_response(http::status status);

class Router {
 public:
  Router();

  // Adds a route. A pattern is "/" or "/"-separated segments, where a segment "{name}" matches
  // any one non-empty segment. Two routes with the same method and pattern are a programming
  // error and stop the program. `guard` is the route's own check of the request's head (its
  // credentials), run after the guards that wrap it and before the body is read.
  Router& route(http::verb method, std::string pattern, RouteHandler handler,
                std::size_t body_limit = kDefaultBodyLimit, RouteGuard guard = nullptr);

  // Wraps every route added so far, the answers to a wrong method on their paths, and the
  // fallback; routes added afterwards are not wrapped.
  Router& layer(const RouteLayer& wrap);
  // The same for a check of the request's head: it runs before the checks of what it wraps, and
  // before any body is read.
  Router& guard(const RouteGuard& check);

  // What a request to `target` (path and optional query) with `method` reaches.
  struct Match {
    const RouteHandler* handler = nullptr;
    // Every check of the request's head, outermost first; none when there is none.
    const RouteGuard* guard = nullptr;
    std::size_t body_limit = kDefaultBodyLimit;
    // False for the router's own answers (404, 405), which never look at a body.
    bool reads_body = true;
    PathParameters path;
  };
  Match match(http::verb method, std::string_view target) const;

 private:
  struct MethodRoute {
    http::verb method;
    RouteHandler handler;
    std::size_t body_limit;
    RouteGuard guard;
  };
  struct PathRoutes {
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
    // The "allow" text of the 405 answer, shared with that answer's handler so that a method
    // added later shows in it even when the handler was wrapped before.
    std::shared_ptr<std::string> allow;
    RouteHandler wrong_method;
    RouteGuard wrong_method_guard;
  };

  std::vector<PathRoutes> paths_;
  RouteHandler fallback_;
  RouteGuard fallback_guard_;
};

// A router together with the state its handlers get and the budgets its connections share;
// shared by the listener and its sessions.
class BoundRouter {
 public:
  // With `websockets`, a websocket upgrade of GET "/ws" is taken out of the request loop and
  // handed to the client session (client_session.h) instead of reaching a route. Routers given
  // the same budgets share them (both listeners do); by default a router has its own.
  BoundRouter(Router router, state::CompanionState state, bool websockets = false,
              std::shared_ptr<RequestBudgets> budgets = std::make_shared<RequestBudgets>())
      : router_(std::move(router)),
        state_(std::move(state)),
        websockets_(websockets),
        budgets_(std::move(budgets)) {}

  bool accepts_websockets() const { return websockets_; }
  const state::CompanionState& state() const { return state_; }
  RequestBudgets& budgets() const { return *budgets_; }

  std::size_t body_limit_for(http::verb method, std::string_view target) const;

  // What the checks of the request's head decide, and what its body may be.
  struct Admission {
    RouteAdmission verdict;
    std::size_t body_limit = kDefaultBodyLimit;
    bool reads_body = true;
  };
  Admission admit(const HttpRequestHead& request, const boost::asio::ip::tcp::endpoint& peer,
                  std::optional<std::string_view> authority = std::nullopt) const;
  // The route's handler for a request that admit() let pass.
  boost::asio::awaitable<HttpResponse> respond(
      HttpRequest request, boost::asio::ip::tcp::endpoint peer,
      std::optional<std::string> authority = std::nullopt) const;
  // Both in one, for a request whose body is already in (HTTP/2).
  boost::asio::awaitable<HttpResponse> handle(
      HttpRequest request, boost::asio::ip::tcp::endpoint peer,
      std::optional<std::string> authority = std::nullopt) const;

 private:
  Router router_;
  state::CompanionState state_;
  bool websockets_ = false;
  std::shared_ptr<RequestBudgets> budgets_;
};

}  // namespace tessarix::server
