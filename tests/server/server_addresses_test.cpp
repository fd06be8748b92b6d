// The port arithmetic of the listeners: derived UDP addresses with their saturation and
// fallbacks, the discovery port read back, the TLS and fast-lane ports with their error texts,
// and when mDNS is advertised.
#include "core/server_addresses.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <ostream>
#include <string>

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;

struct DerivedCase {
  std::string listening;
  std::string trackpad;
  std::string discovery;
};

void PrintTo(const DerivedCase& c, std::ostream* out) {
  *out << '"' << c.listening << '"';
}

class DerivedUdpAddresses : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedUdpAddresses, KeepTheIpAndShiftThePort) {
  EXPECT_EQ(trackpad_udp_address(GetParam().listening), GetParam().trackpad);
  EXPECT_EQ(discovery_udp_address(GetParam().listening), GetParam().discovery);
}

INSTANTIATE_TEST_SUITE_P(
    ServerAddresses, DerivedUdpAddresses,
    ::testing::Values(DerivedCase{"0.0.0.0:4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"127.0.0.1:5000", "127.0.0.1:5001", "127.0.0.1:5002"},
                      DerivedCase{"0.0.0.0:65534", "0.0.0.0:65535", "0.0.0.0:65535"},
                      DerivedCase{"0.0.0.0:65535", "0.0.0.0:65535", "0.0.0.0:65535"},
                      DerivedCase{"0.0.0.0:0", "0.0.0.0:1", "0.0.0.0:2"},
                      DerivedCase{"[::1]:4177", "[::1]:4178", "[::1]:4179"},
                      DerivedCase{"[fe80::1%2]:4177", "[fe80::1%2]:4178", "[fe80::1%2]:4179"},
                      DerivedCase{"10.0.0.1:004177", "10.0.0.1:4178", "10.0.0.1:4179"},
                      // Not numeric socket addresses: the defaults.
                      DerivedCase{"localhost:4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"0.0.0.0", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"0.0.0.0:65536", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"0.0.0.0:+80", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{" 0.0.0.0:4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"127.0.0.01:5000", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"::1:4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"[::1]4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"[fe80::1%eth0]:4177", "0.0.0.0:4178", "0.0.0.0:4179"},
                      DerivedCase{"", "0.0.0.0:4178", "0.0.0.0:4179"}));

TEST(ServerAddresses, DiscoveryPortIsTheResponderPortMinusTwo) {
  EXPECT_EQ(discovery_port("0.0.0.0:4179"), 4177);
  EXPECT_EQ(discovery_port("0.0.0.0:2"), 0);
  EXPECT_EQ(discovery_port("0.0.0.0:1"), 0);
  EXPECT_EQ(discovery_port("0.0.0.0:0"), 0);
  EXPECT_EQ(discovery_port("[::]:5002"), 5000);
  EXPECT_EQ(discovery_port("no address"), 4177);
}

TEST(ServerAddresses, SecureAndFastLanePortsHaveTheirLimits) {
  EXPECT_EQ(secure_companion_port(4177), 4180);
  EXPECT_EQ(secure_companion_port(0), 3);
  EXPECT_EQ(secure_companion_port(65532), 65535);
  for (const std::uint16_t port : {65533, 65534, 65535}) {
    EXPECT_EQ(secure_companion_port(port),
              std::unexpected(std::string("invalid secure companion port")))
        << port;
  }
  EXPECT_EQ(fast_lane_port(4177), 4181);
  EXPECT_EQ(fast_lane_port(65531), 65535);
  EXPECT_EQ(fast_lane_port(65532), std::unexpected(std::string("invalid trackpad port")));
}

TEST(ServerAddresses, MdnsOnlyForTheDefaultPortOffLoopback) {
  EXPECT_TRUE(should_advertise_mdns(ip::make_address("0.0.0.0"), 4177));
  EXPECT_TRUE(should_advertise_mdns(ip::make_address("192.168.1.20"), 4177));
  EXPECT_TRUE(should_advertise_mdns(ip::make_address("::"), 4177));
  EXPECT_FALSE(should_advertise_mdns(ip::make_address("0.0.0.0"), 5000));
  EXPECT_FALSE(should_advertise_mdns(ip::make_address("127.0.0.1"), 4177));
  EXPECT_FALSE(should_advertise_mdns(ip::make_address("127.200.0.9"), 4177));
  EXPECT_FALSE(should_advertise_mdns(ip::make_address("::1"), 4177));
  // Only ::1 counts as IPv6 loopback.
  EXPECT_TRUE(should_advertise_mdns(ip::make_address("::ffff:127.0.0.1"), 4177));
}

}  // namespace
}  // namespace tessarix::server
