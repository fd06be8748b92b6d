// The discovery reply text, the mDNS record builder and the landing page's escaping.
#include "server/lanes/discovery.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <vector>

#include "server/http/landing_page.h"
#include "server/mdns_advertiser.h"

namespace tessarix::server {
namespace {

TEST(DiscoveryReply, FourLinesWithCleanedIdentifierAndName) {
  EXPECT_EQ(discovery_reply_text("abc", "Desk", 4177), "TESSARIX_HERE_V1\nabc\nDesk\n4177");
  EXPECT_EQ(discovery_reply_text("a\nb\x7f", "x\ty\xc2\x85z", 5000),
            "TESSARIX_HERE_V1\nab\nx y z\n5000");
  // Removed characters do not count towards the 80; replaced ones do; characters, not bytes.
  const std::string id = std::string(10, '\x01') + std::string(90, 'i');
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xc3\xa9";  // é
  const auto reply = discovery_reply_text(id, name, 1);
  EXPECT_EQ(reply,
            "TESSARIX_HERE_V1\n" + std::string(80, 'i') + "\n" + name.substr(0, 160) + "\n1");
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 3);
}

TEST(DiscoveryReply, OnlyTheExactProbeCounts) {
  EXPECT_TRUE(is_discovery_probe("TESSARIX_DISCOVER_V1"));
  EXPECT_FALSE(is_discovery_probe("TESSARIX_DISCOVER_V1\n"));
  EXPECT_FALSE(is_discovery_probe("TESSARIX_DISCOVER_V2"));
  EXPECT_FALSE(is_discovery_probe(""));
}

// ---- the reply limit ------------------------------------------------------------------------

using std::chrono::milliseconds;
const auto kEpoch = std::chrono::steady_clock::time_point(std::chrono::hours(24));

boost::asio::ip::address source(std::size_t k) {
  return boost::asio::ip::make_address_v4(0x7F000002u + static_cast<std::uint32_t>(k));
}

// One probe after another: which source, when, and whether it is answered.
struct ProbeStep {
  std::size_t source;
  int at_ms;
  bool answered;
};

TEST(DiscoveryReplyLimit, EachSourceHasABurstThenOneReplyPerInterval) {
  DiscoveryReplyLimit limit;
  std::vector<ProbeStep> steps;
  // A phone's first probes are all answered, up to the burst; the next is not.
  for (std::uint32_t k = 0; k < kDiscoveryReplyBurst; ++k) steps.push_back({0, 0, true});
  steps.insert(steps.end(), {
                                {0, 0, false},
                                {1, 0, true},  // another source is judged on its own
                                {0, 499, false},
                                {0, 500, true},  // one reply earned per interval
                                {0, 500, false},
                                {0, 1499, true},  // 999 ms earn one ...
                                {0, 1499, false},
                                {0, 1500, true},  // ... and the 499 ms left over still count
                            });
  for (const auto& step : steps) {
    EXPECT_EQ(limit.allow(source(step.source), kEpoch + milliseconds(step.at_ms)), step.answered)
        << step.source << " at " << step.at_ms;
  }
  // A long quiet time refills the allowance to the burst and no further.
  const auto later = kEpoch + milliseconds(60'000);
  std::uint32_t answered = 0;
  for (int k = 0; k < 100; ++k) answered += limit.allow(source(0), later) ? 1 : 0;
  EXPECT_EQ(answered, kDiscoveryReplyBurst);
}

TEST(DiscoveryReplyLimit, FollowsABoundedNumberOfSourcesAndForgetsThoseWhoseAllowanceIsWhole) {
  DiscoveryReplyLimit limit;
  for (std::size_t k = 0; k < kDiscoverySourcesFollowed; ++k) {
    EXPECT_TRUE(limit.allow(source(k), kEpoch)) << k;
  }
  EXPECT_EQ(limit.sources_followed(), kDiscoverySourcesFollowed);
  // Every followed source is still spending: a new one waits, without a reply or a record.
  EXPECT_FALSE(limit.allow(source(kDiscoverySourcesFollowed), kEpoch));
  EXPECT_EQ(limit.sources_followed(), kDiscoverySourcesFollowed);
  // One interval later each has earned back its one reply and is forgotten for the newcomer.
  EXPECT_TRUE(limit.allow(source(kDiscoverySourcesFollowed), kEpoch + kDiscoveryReplyInterval));
  EXPECT_EQ(limit.sources_followed(), 1u);
  // A forged-source flood of fresh addresses gets at most one reply per followed source per
  // interval: far fewer replies than probes.
  std::size_t replies = 0;
  constexpr std::size_t kFlood = 10'000;
  for (std::size_t k = 0; k < kFlood; ++k) {
    replies += limit.allow(source(1'000 + k), kEpoch + kDiscoveryReplyInterval) ? 1 : 0;
  }
  EXPECT_EQ(replies, kDiscoverySourcesFollowed - 1);
  EXPECT_LE(limit.sources_followed(), kDiscoverySourcesFollowed);
}

records::ConnectionEndpoint endpoint(std::string interface_name, std::string address) {
  records::ConnectionEndpoint e;
  e.interface_name = std::move(interface_name);
  e.address = std::move(address);
  return e;
}

TEST(MdnsRecord, FieldsAndInterfaceChoice) {
  const std::vector<MdnsHostAddress> every = {{"lo", "127.0.0.1"}};
  auto record = build_mdns_service_record("0123456789abcdef", "Desk", "ff", {}, every);
  EXPECT_EQ(record.instance_name, "Desk");
  EXPECT_EQ(record.host_name, "quillmarsh-01234567.local");
  EXPECT_EQ(record.port, 4177);
  EXPECT_EQ(record.txt,
            (std::vector<std::pair<std::string, std::string>>{
                {"id", "0123456789abcdef"}, {"version", "3"}, {"tls", "4180"}, {"fp", "ff"}}));
  EXPECT_TRUE(record.interfaces.empty());  // no endpoints: every interface
  EXPECT_EQ(record.addresses, every);

  record =
      build_mdns_service_record("id", "Desk", "",
                                {endpoint("eth0", "192.168.1.4"), endpoint("docker0", "172.17.0.1"),
                                 endpoint("wlan0", "10.0.0.5"), endpoint("eth0", "192.168.1.30")},
                                every);
  EXPECT_EQ(record.interfaces, (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_EQ(record.addresses,
            (std::vector<MdnsHostAddress>{
                {"eth0", "192.168.1.4"}, {"wlan0", "10.0.0.5"}, {"eth0", "192.168.1.30"}}));

  record = build_mdns_service_record(
      "id", "Desk", "", {endpoint("tailscale0", "100.64.0.1"), endpoint("docker0", "172.17.0.1")},
      every);
  EXPECT_EQ(record.interfaces, (std::vector<std::string>{"tailscale0"}));
}

TEST(LandingPage, EveryInsertedTextIsEscaped) {
  const auto page = landing_page_html({.desktop_name = "<script>alert('x')</script>&",
                                       .platform = "windows",
                                       .pin = "123456",
                                       .expires_at = "\"><b>"});
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;b&gt;"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"pin\">123456</div>"), std::string::npos);
  EXPECT_NE(page.find("<title>Tessarix Companion &mdash; &lt;script"), std::string::npos);
  EXPECT_EQ(page.find("{name}"), std::string::npos);
}

}  // namespace
}  // namespace tessarix::server
