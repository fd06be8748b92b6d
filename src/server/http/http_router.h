// The HTTP router both listeners serve: routes by method and path pattern ("/assets/{asset_id}"),
// each with its request-body limit, layers that wrap the routes added so far together with the
// fallback, and the 404 fallback itself. Route logic is a function from request to response, so
// it is testable without a socket; the connection handling lives in http_session.h.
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

#include "state/companion_state.h"

namespace tessarix::server {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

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

// A response with no body and no content type.
HttpResponse status_response(http::status status);

class Router {
 public:
  Router();

  // Adds a route. A pattern is "/" or "/"-separated segments, where a segment "{name}" matches
  // any one non-empty segment. Two routes with the same method and pattern are a programming
  // error and stop the program.
  Router& route(http::verb method, std::string pattern, RouteHandler handler,
                std::size_t body_limit = kDefaultBodyLimit);

  // Wraps every route added so far, the answers to a wrong method on their paths, and the
  // fallback; routes added afterwards are not wrapped.
  Router& layer(const RouteLayer& wrap);

  // What a request to `target` (path and optional query) with `method` reaches.
  struct Match {
    const RouteHandler* handler = nullptr;
    std::size_t body_limit = kDefaultBodyLimit;
    PathParameters path;
  };
  Match match(http::verb method, std::string_view target) const;

 private:
  struct MethodRoute {
    http::verb method;
    RouteHandler handler;
    std::size_t body_limit;
  };
  struct PathRoutes {
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
    // The "allow" text of the 405 answer, shared with that answer's handler so that a method
    // added later shows in it even when the handler was wrapped before.
    std::shared_ptr<std::string> allow;
    RouteHandler wrong_method;
  };

  std::vector<PathRoutes> paths_;
  RouteHandler fallback_;
};

// A router together with the state its handlers get; shared by the listener and its sessions.
class BoundRouter {
 public:
  // With `websockets`, a websocket upgrade of GET "/ws" is taken out of the request loop and
  // handed to the client session (client_session.h) instead of reaching a route.
  BoundRouter(Router router, state::CompanionState state, bool websockets = false)
      : router_(std::move(router)), state_(std::move(state)), websockets_(websockets) {}

  bool accepts_websockets() const { return websockets_; }
  const state::CompanionState& state() const { return state_; }

  std::size_t body_limit_for(http::verb method, std::string_view target) const;
  boost::asio::awaitable<HttpResponse> handle(
      HttpRequest request, boost::asio::ip::tcp::endpoint peer,
      std::optional<std::string> authority = std::nullopt) const;

 private:
  Router router_;
  state::CompanionState state_;
  bool websockets_ = false;
};

}  // namespace tessarix::server
