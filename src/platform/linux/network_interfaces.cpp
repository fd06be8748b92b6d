// The Linux network interfaces: getifaddrs for the addresses, kept until the kernel tells of a
// change of a link or an IPv4 address; /proc/net/route for the interface of the default route.
// Neither sends anything on the network.
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/default_route.h"
#include "platform/linux/unique_fd.h"

namespace tessarix::platform {
namespace {

constexpr const char* kRouteTable = "/proc/net/route";
constexpr unsigned kRouteUp = 0x0001;  // RTF_UP

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsFree>;

std::optional<unsigned long> hex_field(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned long> decimal_field(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::vector<InterfaceAddress>, std::string> read_ipv4_addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const IfaddrsList list(raw);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // An address on an interface that is down reaches nobody.
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in inet{};
    std::memcpy(&inet, entry->ifa_addr, sizeof inet);
    addresses.push_back(InterfaceAddress{entry->ifa_name == nullptr ? "" : entry->ifa_name,
                                         Ipv4Address{ntohl(inet.sin_addr.s_addr)}});
  }
  return addresses;
}

// Notices read at most per question: a flood of them (a wireless card's events come as link
// notices) is read over several questions, each of which lists anew meanwhile.
constexpr int kMostNoticesRead = 64;

// A netlink socket to which the kernel sends a notice of every change of a link (up, down,
// renamed) or of an IPv4 address, read without waiting. A listing taken after the socket was
// opened holds until a notice comes: every change after it leaves one.
class AddressChanges {
 public:
  AddressChanges()
      : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!socket_) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      socket_.reset();
    }
  }

  bool watching() const { return static_cast<bool>(socket_); }

  // Reads the notices that came since the last call: true when there were any, or when some may
  // have been lost (the socket's queue overflowed, or it failed and is no longer watched).
  bool changed() {
    bool any = false;
    char notice[8192];
    for (int read = 0; read < kMostNoticesRead; ++read) {
      const auto got = ::recv(socket_.get(), notice, sizeof notice, 0);
      if (got > 0) {
        any = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
      if (got < 0 && errno == ENOBUFS) return true;
      socket_.reset();
      return true;
    }
    return true;
  }

 private:
  UniqueFd socket_;
};

class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  // Asked for every status request a phone makes: a listing costs the kernel two table dumps,
  // a question that finds no notice one read.
  std::expected<std::vector<InterfaceAddress>, std::string> list_ipv4_addresses() override {
    std::lock_guard lock(mutex_);
    // Opened before the first listing, so that no change after that listing goes unseen.
    if (!changes_) changes_.emplace();
    const bool changed = !changes_->watching() || changes_->changed();
    // Only a socket still watched finds no notice.
    if (listed_ && !changed) return *listed_;
    auto fresh = read_ipv4_addresses();
    listed_.reset();
    if (fresh && changes_->watching()) listed_ = *fresh;
    return fresh;
  }

  std::optional<Ipv4Address> primary_address() override {
    std::ifstream file(kRouteTable);
    if (!file) return std::nullopt;
    std::ostringstream table;
    table << file.rdbuf();
    const auto name = default_route_interface(table.str());
    if (!name) return std::nullopt;
    auto addresses = list_ipv4_addresses();
    if (!addresses) return std::nullopt;
    for (const auto& address : *addresses) {
      if (address.interface_name == *name) return address.address;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::optional<AddressChanges> changes_;
  // The last listing, while the changes are watched.
  std::optional<std::vector<InterfaceAddress>> listed_;
};

}  // namespace

std::optional<std::string> default_route_interface(std::string_view route_table) {
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // the heading
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    const auto destination_value = hex_field(destination);
    const auto mask_value = hex_field(mask);
    const auto flag_value = hex_field(flags);
    const auto metric_value = decimal_field(metric);
    if (!destination_value || !mask_value || !flag_value || !metric_value) continue;
    if (*destination_value != 0 || *mask_value != 0 || (*flag_value & kRouteUp) == 0) continue;
    if (best && *metric_value >= best_metric) continue;
    best = iface;
    best_metric = *metric_value;
  }
  return best;
}

std::shared_ptr<NetworkInterfaces> make_network_interfaces() {
  return std::make_shared<LinuxNetworkInterfaces>();
}

}  // namespace tessarix::platform
