// Matching requests to routes, the answers the router gives on its own (404, 405), and layers.
#include "server/http/http_router.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <iterator>
#include <utility>

#include "records/text_decoding.h"
#include "runtime/fatal.h"

namespace tessarix::server {
namespace {

using boost::asio::awaitable;

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path == "/") return segments;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool is_parameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

std::vector<std::string> pattern_segments(const std::string& pattern) {
  if (!pattern.starts_with('/')) runtime::stop_program("a route pattern starts with /: " + pattern);
  std::vector<std::string> segments;
  for (const auto segment : split_path(pattern)) segments.emplace_back(segment);
  return segments;
}

// The path of a request target in origin form ("/path?query"); none for any other form.
std::optional<std::string_view> target_path(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  return target.substr(0, target.find('?'));
}

bool segments_match(const std::vector<std::string>& pattern,
                    const std::vector<std::string_view>& path, PathParameters& values) {
  if (pattern.size() != path.size()) return false;
  PathParameters found;
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    const std::string& expected = pattern[index];
    if (is_parameter(expected)) {
      if (path[index].empty()) return false;
      found.emplace(expected.substr(1, expected.size() - 2), records::percent_decoded(path[index]));
      continue;
    }
    if (expected != path[index]) return false;
  }
  values = std::move(found);
  return true;
}

awaitable<HttpResponse> answer_not_found(const state::CompanionState&, RouteRequest) {
  co_return status_response(http::status::not_found);
}

RouteHandler wrong_method_handler(std::shared_ptr<std::string> allow) {
  return [allow = std::move(allow)](const state::CompanionState&,
                                    RouteRequest) -> awaitable<HttpResponse> {
    auto response = status_response(http::status::method_not_allowed);
    response.set(http::field::allow, *allow);
    co_return response;
  };
}

}  // namespace

HttpResponse status_response(http::status status) {
  HttpResponse response{status, 11};
  response.prepare_payload();
  return response;
}

Router::Router() : fallback_(answer_not_found) {}

Router& Router::route(http::verb method, std::string pattern, RouteHandler handler,
                      std::size_t body_limit) {
  auto segments = pattern_segments(pattern);
  auto path = std::find_if(paths_.begin(), paths_.end(),
                           [&](const PathRoutes& routes) { return routes.segments == segments; });
  if (path == paths_.end()) {
    auto allow = std::make_shared<std::string>();
    paths_.push_back(PathRoutes{std::move(segments), {}, allow, wrong_method_handler(allow)});
    path = std::prev(paths_.end());
  }
  for (const auto& existing : path->methods) {
    if (existing.method == method) {
      runtime::stop_program("a route is added twice: " + std::string(http::to_string(method)) +
                            " " + pattern);
    }
  }
  path->methods.push_back(MethodRoute{method, std::move(handler), body_limit});
  if (!path->allow->empty()) *path->allow += ",";
  *path->allow += http::to_string(method);
  return *this;
}

Router& Router::layer(const RouteLayer& wrap) {
  for (auto& path : paths_) {
    for (auto& route : path.methods) route.handler = wrap(std::move(route.handler));
    path.wrong_method = wrap(std::move(path.wrong_method));
  }
  fallback_ = wrap(std::move(fallback_));
  return *this;
}

Router::Match Router::match(http::verb method, std::string_view target) const {
  const auto path = target_path(target);
  if (!path) return Match{&fallback_, kDefaultBodyLimit, {}};
  const auto segments = split_path(*path);
  for (const auto& routes : paths_) {
    PathParameters values;
    if (!segments_match(routes.segments, segments, values)) continue;
    for (const auto& route : routes.methods) {
      if (route.method == method) return Match{&route.handler, route.body_limit, std::move(values)};
    }
    return Match{&routes.wrong_method, kDefaultBodyLimit, std::move(values)};
  }
  return Match{&fallback_, kDefaultBodyLimit, {}};
}

std::size_t BoundRouter::body_limit_for(http::verb method, std::string_view target) const {
  return router_.match(method, target).body_limit;
}

awaitable<HttpResponse> BoundRouter::handle(HttpRequest request,
                                            boost::asio::ip::tcp::endpoint peer,
                                            std::optional<std::string> authority) const {
  auto found = router_.match(request.method(), request.target());
  const RouteHandler& handler = *found.handler;
  // Named rather than a temporary of the co_await expression: g++ 12 copies such temporaries
  // into the coroutine frame byte for byte.
  RouteRequest route_request{std::move(request), peer, std::move(found.path), std::move(authority)};
  co_return co_await handler(state_, std::move(route_request));
}

}  // namespace tessarix::server
