// Parsing and writing numeric socket addresses and the derived ports of the listeners.
#include "core/server_addresses.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits only, leading zeros allowed, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!is_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char digit : text) {
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<ip::address> parse_v4(std::string_view text) {
  boost::system::error_code error;
  // inet_pton: exactly four decimal parts, no leading zeros, nothing around them.
  const auto address = ip::make_address_v4(std::string(text), error);
  if (error) return std::nullopt;
  return ip::address(address);
}

std::optional<ip::address> parse_v6(std::string_view text) {
  // make_address_v6 would look an interface name up as the scope; only a number is accepted.
  if (const auto percent = text.find('%'); percent != std::string_view::npos) {
    if (!is_digits(text.substr(percent + 1))) return std::nullopt;
  }
  boost::system::error_code error;
  const auto address = ip::make_address_v6(std::string(text), error);
  if (error) return std::nullopt;
  return ip::address(address);
}

std::uint16_t saturating_add(std::uint16_t port, std::uint16_t step) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, std::uint32_t{port} + step));
}

std::string shifted_or(std::string_view listening_address, std::uint16_t step,
                       std::string_view fallback) {
  const auto parsed = parse_socket_address(listening_address);
  if (!parsed) return std::string(fallback);
  return socket_address_text(parsed->ip, saturating_add(parsed->port, step));
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    auto address = parse_v6(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!address || !port) return std::nullopt;
    return SocketAddress{*address, *port};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_v4(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!address || !port) return std::nullopt;
  return SocketAddress{*address, *port};
}

std::string socket_address_text(const boost::asio::ip::address& address, std::uint16_t port) {
  // Built by appending: g++ 12 warns (-Wrestrict) about "literal" + std::string at -O3.
  std::string text;
  if (address.is_v6()) {
    // Asio would name the scope by its interface; the usual form writes the number.
    auto unscoped = address.to_v6();
    const auto scope = unscoped.scope_id();
    unscoped.scope_id(0);
    text.append("[").append(unscoped.to_string());
    if (scope != 0) text.append("%").append(std::to_string(scope));
    text.append("]");
  } else {
    text.append(address.to_string());
  }
  return text.append(":").append(std::to_string(port));
}

std::string trackpad_udp_address(std::string_view listening_address) {
  return shifted_or(listening_address, 1, "0.0.0.0:4178");
}

std::string discovery_udp_address(std::string_view listening_address) {
  return shifted_or(listening_address, 2, "0.0.0.0:4179");
}

std::uint16_t discovery_port(std::string_view discovery_address) {
  const auto parsed = parse_socket_address(discovery_address);
  if (!parsed) return kDefaultBasePort;
  return parsed->port < 2 ? 0 : static_cast<std::uint16_t>(parsed->port - 2);
}

std::expected<std::uint16_t, std::string> secure_companion_port(std::uint16_t plain_port) {
  if (plain_port > 65532) return std::unexpected(std::string(kInvalidSecurePort));
  return static_cast<std::uint16_t>(plain_port + 3);
}

std::expected<std::uint16_t, std::string> fast_lane_port(std::uint16_t plain_port) {
  if (plain_port > 65531) return std::unexpected(std::string(kInvalidFastLanePort));
  return static_cast<std::uint16_t>(plain_port + 4);
}

bool is_loopback_ip(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

bool should_advertise_mdns(const boost::asio::ip::address& local_ip, std::uint16_t plain_port) {
  return plain_port == kAdvertisedBasePort && !is_loopback_ip(local_ip);
}

}  // namespace tessarix::server
