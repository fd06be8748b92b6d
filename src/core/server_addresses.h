// The port arithmetic of the companion's listeners: every service port derives from the base port
// P of one listening address (TCP P, UDP P+1, UDP P+2, TCP P+3, UDP P+4), with the saturation and
// error texts each derivation has. Binding them is the server start's business.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::server {

inline constexpr std::uint16_t kDefaultBasePort = 4177;

// The only base port for which the desktop advertises itself over mDNS.
inline constexpr std::uint16_t kAdvertisedBasePort = 4177;

inline constexpr std::string_view kInvalidSecurePort = "invalid secure companion port";
inline constexpr std::string_view kInvalidFastLanePort = "invalid trackpad port";

// A numeric socket address: an IP literal and a port.
struct SocketAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
};

// Reads "a.b.c.d:port" or "[v6]:port" (an IPv6 literal, optionally with a numeric "%scope"). No
// name is resolved, nothing is trimmed, the port is decimal digits up to 65535.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The usual text of a socket address: "a.b.c.d:port", or "[v6]:port" for IPv6.
std::string socket_address_text(const boost::asio::ip::address& ip, std::uint16_t port);

// The trackpad datagram lane: the same IP with the port plus 1, where 65535 stays 65535;
// "0.0.0.0:4178" when the text is no socket address (a host name, for example).
std::string trackpad_udp_address(std::string_view listening_address);

// The discovery responder: the same IP with the port plus 2, where 65534 and 65535 give 65535;
// "0.0.0.0:4179" when the text is no socket address.
std::string discovery_udp_address(std::string_view listening_address);

// The base port that the discovery responder puts into its reply, read back from its own address:
// its port minus 2, never below 0; 4177 when the text is no socket address.
std::uint16_t discovery_port(std::string_view discovery_address);

// The TLS listener's port, from the port the plain listener actually got: L+3 up to L = 65532.
std::expected<std::uint16_t, std::string> secure_companion_port(std::uint16_t plain_port);

// The encrypted fast lane's port, from the same: L+4 up to L = 65531.
std::expected<std::uint16_t, std::string> fast_lane_port(std::uint16_t plain_port);

// IPv4 with first octet 127, or exactly ::1 (an IPv4-mapped 127.x address is not loopback here).
bool is_loopback_ip(const boost::asio::ip::address& ip);

// mDNS is advertised only for the default base port on an address that other machines can reach.
bool should_advertise_mdns(const boost::asio::ip::address& local_ip, std::uint16_t plain_port);

}  // namespace tessarix::server
