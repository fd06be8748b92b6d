// The UDP services' sockets, handed to their protocol code, and their task wrappers.
#include "server/lanes/udp_lanes.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

#include "runtime/log.h"
#include "core/server_addresses.h"
#include "server/lanes/discovery.h"
#include "server/lanes/fast_lane_receiver.h"
#include "server/lanes/trackpad_lane.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using asio::awaitable;

constexpr auto nothrow_wait = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::expected<ip::udp::socket, std::string> bind_udp_socket(const asio::any_io_executor& executor,
                                                            std::string_view address) {
  const auto parsed = parse_socket_address(address);
  if (!parsed) return std::unexpected("invalid socket address");
  const ip::udp::endpoint endpoint(parsed->ip, parsed->port);
  ip::udp::socket socket(executor);
  boost::system::error_code error;
  socket.open(endpoint.protocol(), error);
  if (!error) socket.bind(endpoint, error);
  if (error) return std::unexpected(error.message());
  return socket;
}

awaitable<std::expected<void, std::string>> run_trackpad_listener(state::CompanionState state,
                                                                  std::string address) {
  const auto executor = co_await asio::this_coro::executor;
  auto socket = bind_udp_socket(executor, address);
  if (!socket) co_return std::unexpected(socket.error());
  co_return co_await serve_trackpad_datagrams(std::move(state), std::move(*socket));
}

awaitable<std::expected<void, std::string>> run_fast_lane(state::CompanionState state,
                                                          std::string address) {
  const auto executor = co_await asio::this_coro::executor;
  auto socket = bind_udp_socket(executor, address);
  if (!socket) co_return std::unexpected(socket.error());
  co_return co_await serve_fast_lane_datagrams(std::move(state), std::move(*socket));
}

awaitable<std::expected<void, std::string>> run_discovery_responder(
    std::shared_ptr<const runtime::Clock> clock, std::string address) {
  co_return co_await run_lan_discovery(std::move(clock), std::move(address));
}

awaitable<void> run_trackpad_udp_task(state::CompanionState state, std::string address) {
  auto outcome = co_await run_trackpad_listener(std::move(state), std::move(address));
  if (!outcome) runtime::log(std::string(kTrackpadLaneFailed) + outcome.error());
}

awaitable<void> run_fast_lane_task(state::CompanionState state, ip::address local_ip,
                                   std::uint16_t port) {
  auto address = socket_address_text(local_ip, port);
  auto outcome = co_await run_fast_lane(std::move(state), std::move(address));
  if (!outcome) runtime::log(std::string(kFastLaneFailed) + outcome.error());
}

awaitable<void> run_discovery_task(std::shared_ptr<const runtime::Clock> clock,
                                   std::string address) {
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto outcome = co_await run_discovery_responder(clock, address);
    if (outcome) continue;
    runtime::log(std::string(kDiscoveryFailed) + outcome.error() + std::string(kDiscoveryRetry));
    asio::steady_timer pause(executor, kDiscoveryRetryPause);
    co_await pause.async_wait(nothrow_wait);
  }
}

}  // namespace tessarix::server
