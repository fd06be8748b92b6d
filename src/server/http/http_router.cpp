// Matching requests to routes, the answers the router gives on its own (404, 405), layers and
// guards.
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

// `outer` first; `inner` runs only when `outer` lets the request pass.
RouteGuard guarded_by(RouteGuard outer, RouteGuard inner) {
  if (!inner) return outer;
  return [outer = std::move(outer), inner = std::move(inner)](const state::CompanionState& state,
                                                              const RouteRequestHead& head) {
    RouteAdmission admission = outer(state, head);
    if (admission.refusal) return admission;
    RouteAdmission next = inner(state, head);
    next.authenticated = next.authenticated || admission.authenticated;
    return next;
  };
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
                      std::size_t body_limit, RouteGuard guard) {
  auto segments = pattern_segments(pattern);
  auto path = std::find_if(paths_.begin(), paths_.end(),
                           [&](const PathRoutes& routes) { return routes.segments == segments; });
  if (path == paths_.end()) {
    auto allow = std::make_shared<std::string>();
    paths_.push_back(
        PathRoutes{std::move(segments), {}, allow, wrong_method_handler(allow), nullptr});
    path = std::prev(paths_.end());
  }
  for (const auto& existing : path->methods) {
    if (existing.method == method) {
      runtime::stop_program("a route is added twice: " + std::string(http::to_string(method)) +
                            " " + pattern);
    }
  }
  path->methods.push_back(MethodRoute{method, std::move(handler), body_limit, std::move(guard)});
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

Router& Router::guard(const RouteGuard& check) {
  for (auto& path : paths_) {
    for (auto& route : path.methods) route.guard = guarded_by(check, std::move(route.guard));
    path.wrong_method_guard = guarded_by(check, std::move(path.wrong_method_guard));
  }
  fallback_guard_ = guarded_by(check, std::move(fallback_guard_));
  return *this;
}

Router::Match Router::match(http::verb method, std::string_view target) const {
  const auto guard_of = [](const RouteGuard& guard) { return guard ? &guard : nullptr; };
  const Match not_found{&fallback_, guard_of(fallback_guard_), kDefaultBodyLimit, false, {}};
  const auto path = target_path(target);
  if (!path) return not_found;
  const auto segments = split_path(*path);
  for (const auto& routes : paths_) {
    PathParameters values;
    if (!segments_match(routes.segments, segments, values)) continue;
    for (const auto& route : routes.methods) {
      if (route.method != method) continue;
      return Match{&route.handler, guard_of(route.guard), route.body_limit, true,
                   std::move(values)};
    }
    return Match{&routes.wrong_method, guard_of(routes.wrong_method_guard), kDefaultBodyLimit,
                 false, std::move(values)};
  }
  return not_found;
}

std::size_t BoundRouter::body_limit_for(http::verb method, std::string_view target) const {
  return router_.match(method, target).body_limit;
}

BoundRouter::Admission BoundRouter::admit(const HttpRequestHead& request,
                                          const boost::asio::ip::tcp::endpoint& peer,
                                          std::optional<std::string_view> authority) const {
  // RFC 9112 answers a request with more than one Host line with 400: the origin check and the
  // routes that build URLs from the host must never read different ones.
  if (request.count(http::field::host) > 1) {
    return Admission{{status_response(http::status::bad_request)}, kDefaultBodyLimit, false};
  }
  const std::string_view target(request.target().data(), request.target().size());
  const auto found = router_.match(request.method(), target);
  Admission admission{{}, found.body_limit, found.reads_body};
  if (found.guard) {
    admission.verdict =
        (*found.guard)(state_, RouteRequestHead{request, peer, found.path, authority});
  }
  return admission;
}

awaitable<HttpResponse> BoundRouter::respond(HttpRequest request,
                                             boost::asio::ip::tcp::endpoint peer,
                                             std::optional<std::string> authority) const {
  auto found = router_.match(request.method(), request.target());
  const RouteHandler& handler = *found.handler;
  // Named rather than a temporary of the co_await expression: g++ 12 copies such temporaries
  // into the coroutine frame byte for byte.
  RouteRequest route_request{std::move(request), peer, std::move(found.path), std::move(authority)};
  co_return co_await handler(state_, std::move(route_request));
}

awaitable<HttpResponse> BoundRouter::handle(HttpRequest request,
                                            boost::asio::ip::tcp::endpoint peer,
                                            std::optional<std::string> authority) const {
  const std::optional<std::string_view> authority_view =
      authority ? std::optional<std::string_view>(*authority) : std::nullopt;
  std::optional<HttpResponse> response = admit(request, peer, authority_view).verdict.refusal;
  if (!response) response = co_await respond(std::move(request), peer, std::move(authority));
  co_return std::move(*response);
}

}  // namespace tessarix::server
