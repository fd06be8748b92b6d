// The scripted model behind StandinNetworkInterfaces.
#include "platform/standin/standin_network_interfaces.h"

#include <utility>

namespace tessarix::platform {

StandinNetworkInterfaces::StandinNetworkInterfaces(std::vector<InterfaceAddress> addresses)
    : addresses_(std::move(addresses)) {}

std::expected<std::vector<InterfaceAddress>, std::string>
StandinNetworkInterfaces::list_ipv4_addresses() {
  const std::lock_guard lock(mutex_);
  ++listings_;
  if (listing_failure_) return std::unexpected(*listing_failure_);
  return addresses_;
}

std::optional<Ipv4Address> StandinNetworkInterfaces::primary_address() {
  const std::lock_guard lock(mutex_);
  ++primary_lookups_;
  return primary_;
}

void StandinNetworkInterfaces::set_addresses(std::vector<InterfaceAddress> addresses) {
  const std::lock_guard lock(mutex_);
  addresses_ = std::move(addresses);
}

void StandinNetworkInterfaces::fail_listing_with(std::optional<std::string> error) {
  const std::lock_guard lock(mutex_);
  listing_failure_ = std::move(error);
}

void StandinNetworkInterfaces::set_primary_address(std::optional<Ipv4Address> address) {
  const std::lock_guard lock(mutex_);
  primary_ = address;
}

int StandinNetworkInterfaces::listings() const {
  const std::lock_guard lock(mutex_);
  return listings_;
}

int StandinNetworkInterfaces::primary_lookups() const {
  const std::lock_guard lock(mutex_);
  return primary_lookups_;
}

}  // namespace tessarix::platform
