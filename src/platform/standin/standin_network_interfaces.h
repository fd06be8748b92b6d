// The network-interface stand-in for tests of higher layers: answers from a list the test sets
// and counts what it was asked, so endpoint ranking and host choice can be checked without the
// machine's real interfaces.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace tessarix::platform {

class StandinNetworkInterfaces final : public NetworkInterfaces {
 public:
  StandinNetworkInterfaces() = default;
  explicit StandinNetworkInterfaces(std::vector<InterfaceAddress> addresses);

  // Answers the scripted list, or the scripted failure. Counted.
  std::expected<std::vector<InterfaceAddress>, std::string> list_ipv4_addresses() override;
  // Answers the scripted primary address (none at first). Counted.
  std::optional<Ipv4Address> primary_address() override;

  void set_addresses(std::vector<InterfaceAddress> addresses);
  // While set, listing answers this error text; std::nullopt returns to the list.
  void fail_listing_with(std::optional<std::string> error);
  void set_primary_address(std::optional<Ipv4Address> address);

  int listings() const;
  int primary_lookups() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InterfaceAddress> addresses_;
  std::optional<std::string> listing_failure_;
  std::optional<Ipv4Address> primary_;
  int listings_ = 0;
  int primary_lookups_ = 0;
};

}  // namespace tessarix::platform
