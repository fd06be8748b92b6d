// The network-interface facility: the machine's own listing holds only real IPv4 addresses and
// follows a change of them at the next question, though it is kept between changes; the
// default-route reader picks the right interface, and the stand-in answers what it is told.
#include "platform/network_interfaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/linux/default_route.h"
#include "platform/standin/standin_network_interfaces.h"

namespace tessarix::platform {
namespace {

TEST(Ipv4Addresses, AreNumbersWrittenInDottedDecimal) {
  const Ipv4Address address = Ipv4Address::of(192, 168, 1, 20);
  EXPECT_EQ(address.value, 0xC0A80114u);
  EXPECT_EQ(address.text(), "192.168.1.20");
  EXPECT_EQ(Ipv4Address{}.text(), "0.0.0.0");
  EXPECT_LT(Ipv4Address::of(10, 0, 0, 9), Ipv4Address::of(10, 0, 0, 10));
}

TEST(LinuxNetworkInterfaces, ListTheMachinesIpv4AddressesWithTheirNames) {
  auto interfaces = make_network_interfaces();
  auto listed = interfaces->list_ipv4_addresses();
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& entry : *listed) EXPECT_FALSE(entry.interface_name.empty());
  // The loopback interface, when it is up, reports 127.0.0.1.
  for (const auto& entry : *listed) {
    if (entry.interface_name == "lo") {
      EXPECT_EQ(entry.address.octet(0), 127);
    }
  }
  (void)interfaces->primary_address();  // answers without sending anything
}

// An address of the loopback interface, added for as long as it lives.
class ExtraLoopbackAddress {
 public:
  ExtraLoopbackAddress() : added_(std::system("ip address add 127.0.0.77/32 dev lo") == 0) {}
  ExtraLoopbackAddress(const ExtraLoopbackAddress&) = delete;
  ExtraLoopbackAddress& operator=(const ExtraLoopbackAddress&) = delete;
  ~ExtraLoopbackAddress() { remove(); }

  bool added() const { return added_; }
  bool remove() {
    if (!added_) return true;
    added_ = false;
    return std::system("ip address del 127.0.0.77/32 dev lo") == 0;
  }

 private:
  bool added_;
};

TEST(LinuxNetworkInterfaces, SeeAnAddressAddedOrRemovedAtTheVeryNextListing) {
  // It changes the loopback interface: only that of the tests' own network namespace.
  const char* in_namespace = std::getenv("TESSARIX_IN_NETNS");
  if (in_namespace == nullptr || std::string_view(in_namespace) != "1") {
    GTEST_SKIP() << "runs only inside scripts/netns-run";
  }
  const auto extra = Ipv4Address::of(127, 0, 0, 77);
  auto interfaces = make_network_interfaces();
  const auto lists_extra = [&] {
    const auto listed = interfaces->list_ipv4_addresses();
    EXPECT_TRUE(listed) << listed.error();
    if (!listed) return false;
    return std::ranges::count(*listed, InterfaceAddress{"lo", extra}) == 1;
  };
  // Asked twice with no change between: the second answer is the kept listing, and still right.
  ASSERT_FALSE(lists_extra());
  ASSERT_FALSE(lists_extra());
  ExtraLoopbackAddress added;
  ASSERT_TRUE(added.added()) << "ip address add failed";
  EXPECT_TRUE(lists_extra());
  EXPECT_TRUE(lists_extra());
  ASSERT_TRUE(added.remove()) << "ip address del failed";
  EXPECT_FALSE(lists_extra());
  EXPECT_FALSE(lists_extra());
}

TEST(DefaultRoute, IsTheUpRouteToEverywhereWithTheLowestMetric) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "down0\t00000000\t0101A8C0\t0002\t0\t0\t10\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_route_interface(table), "eth0");
  EXPECT_EQ(default_route_interface("Iface\tDestination\n"), std::nullopt);
  EXPECT_EQ(default_route_interface(""), std::nullopt);
  EXPECT_EQ(default_route_interface("h\neth0 zz 0 0003 0 0 1 00000000\n"), std::nullopt);
}

TEST(StandinNetworkInterfaces, AnswersTheScriptedModelAndCountsTheQuestions) {
  StandinNetworkInterfaces standin({{"Ethernet", Ipv4Address::of(192, 168, 1, 20)}});
  EXPECT_THAT(*standin.list_ipv4_addresses(), ::testing::ElementsAre(InterfaceAddress{
                                                  "Ethernet", Ipv4Address::of(192, 168, 1, 20)}));
  standin.fail_listing_with("no permission");
  EXPECT_EQ(standin.list_ipv4_addresses().error(), "no permission");
  standin.fail_listing_with(std::nullopt);
  standin.set_addresses({});
  EXPECT_TRUE(standin.list_ipv4_addresses()->empty());
  EXPECT_EQ(standin.primary_address(), std::nullopt);
  standin.set_primary_address(Ipv4Address::of(10, 0, 0, 1));
  EXPECT_EQ(standin.primary_address(), Ipv4Address::of(10, 0, 0, 1));
  EXPECT_EQ(standin.listings(), 3);
  EXPECT_EQ(standin.primary_lookups(), 2);
}

}  // namespace
}  // namespace tessarix::platform
