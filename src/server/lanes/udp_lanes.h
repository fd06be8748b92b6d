// The three UDP services of the companion and the task wrappers that run them with their log and
// retry lines: the trackpad datagram lane (P+1), the discovery responder (P+2) and the encrypted
// fast lane (P+4). The two trackpad lanes bind their sockets here and serve them with
// server/lanes/trackpad_lane.h and server/lanes/fast_lane_receiver.h, the discovery responder with
// server/lanes/discovery.h; all three receive through server/lanes/udp_receive_loop.h. The
// protocol code replaces the run_* services, not the wrappers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "state/companion_state.h"

namespace tessarix::server {

inline constexpr std::string_view kTrackpadLaneFailed = "trackpad UDP listener failed: ";
inline constexpr std::string_view kFastLaneFailed = "encrypted trackpad UDP listener failed: ";
inline constexpr std::string_view kDiscoveryFailed = "LAN discovery listener failed: ";
inline constexpr std::string_view kDiscoveryRetry = "; retrying in 1 second";
inline constexpr std::chrono::seconds kDiscoveryRetryPause{1};

// Binds a UDP socket on a numeric socket address text ("invalid socket address" otherwise); the
// operating system's error text when the bind fails.
std::expected<boost::asio::ip::udp::socket, std::string> bind_udp_socket(
    const boost::asio::any_io_executor& executor, std::string_view address);

// The services; each ends only with an error.
boost::asio::awaitable<std::expected<void, std::string>> run_trackpad_listener(
    state::CompanionState state, std::string address);
boost::asio::awaitable<std::expected<void, std::string>> run_fast_lane(state::CompanionState state,
                                                                       std::string address);
boost::asio::awaitable<std::expected<void, std::string>> run_discovery_responder(
    std::shared_ptr<const runtime::Clock> clock, std::string address);

// The wrappers the server start spawns. The first two write their one line and end; the
// discovery wrapper writes its line with the retry note, waits a second and starts the responder
// again, for as long as the process runs.
boost::asio::awaitable<void> run_trackpad_udp_task(state::CompanionState state,
                                                   std::string address);
boost::asio::awaitable<void> run_fast_lane_task(state::CompanionState state,
                                                boost::asio::ip::address local_ip,
                                                std::uint16_t port);
boost::asio::awaitable<void> run_discovery_task(std::shared_ptr<const runtime::Clock> clock,
                                                std::string address);

}  // namespace tessarix::server
