// Network interfaces: this computer's IPv4 addresses by interface, and the address it reaches
// other machines from. Which of them are worth advertising to phones is decided above this layer;
// the backends only report what the system has.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::platform {

// An IPv4 address as one number: a.b.c.d is (a << 24) | (b << 16) | (c << 8) | d.
struct Ipv4Address {
  std::uint32_t value = 0;

  static constexpr Ipv4Address of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4Address{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) |
                       (std::uint32_t{c} << 8) | std::uint32_t{d}};
  }
  constexpr std::uint8_t octet(int index) const {
    return static_cast<std::uint8_t>(value >> (8 * (3 - index)));
  }
  // Dotted decimal, "192.168.1.20".
  std::string text() const {
    return std::to_string(octet(0)) + '.' + std::to_string(octet(1)) + '.' +
           std::to_string(octet(2)) + '.' + std::to_string(octet(3));
  }

  friend constexpr auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

// One address of one interface.
struct InterfaceAddress {
  std::string interface_name;  // as the system reports it ("eth0", "wlp2s0", "Wi-Fi")
  Ipv4Address address;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

class NetworkInterfaces {
 public:
  NetworkInterfaces() = default;
  NetworkInterfaces(const NetworkInterfaces&) = delete;
  NetworkInterfaces& operator=(const NetworkInterfaces&) = delete;
  virtual ~NetworkInterfaces() = default;

  // Every IPv4 address of every interface that is up, in the system's order, loopback and
  // link-local ones included. The error is the system's text when it cannot be asked.
  virtual std::expected<std::vector<InterfaceAddress>, std::string> list_ipv4_addresses() = 0;

  // The address this computer reaches other machines from: the one of the interface that carries
  // its default route. None without a default route. Never sends anything on the network.
  virtual std::optional<Ipv4Address> primary_address() = 0;
};

// This platform's interfaces; safe to share between threads.
std::shared_ptr<NetworkInterfaces> make_network_interfaces();

}  // namespace tessarix::platform
