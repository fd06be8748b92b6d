// The window's address decisions: the origin WebKit's address is compared by, where a navigation
// may go, and which pages count as the embedded interface for the command gate.
#include "shell/window_navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessarix::shell {
namespace {

struct AddressCase {
  std::string_view address;
  std::string_view origin;
  NavigationVerdict verdict;
  CallOrigin caller;
};

class AddressDecisions : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressDecisions, FollowTheOriginAlone) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
  EXPECT_EQ(navigation_verdict(c.address), c.verdict) << c.address;
  EXPECT_EQ(call_origin_of(c.address), c.caller) << c.address;
}

constexpr auto kStay = NavigationVerdict::stay;
constexpr auto kBrowser = NavigationVerdict::open_in_browser;
constexpr auto kRefuse = NavigationVerdict::refuse;
constexpr auto kLocal = CallOrigin::local;
constexpr auto kRemote = CallOrigin::remote;

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressDecisions,
    ::testing::Values(
        AddressCase{"tessarix://localhost/", "tessarix://localhost", kStay, kLocal},
        AddressCase{"tessarix://localhost", "tessarix://localhost", kStay, kLocal},
        AddressCase{"tessarix://localhost/assets/index.js?x=1#top", "tessarix://localhost", kStay,
                    kLocal},
        AddressCase{"TESSARIX://LocalHost/", "tessarix://localhost", kStay, kLocal},
        // Anything but scheme, host and port is ignored, and none of them may differ.
        AddressCase{"tessarix://localhost@elsewhere.test/", "tessarix://elsewhere.test", kRefuse,
                    kRemote},
        AddressCase{"tessarix://localhost:8080/", "tessarix://localhost:8080", kRefuse, kRemote},
        AddressCase{"tessarix://localhost.elsewhere.test/", "tessarix://localhost.elsewhere.test",
                    kRefuse, kRemote},
        AddressCase{"tessarix://other/", "tessarix://other", kRefuse, kRemote},
        // The web goes to the system browser.
        AddressCase{"https://lrclib.net/docs", "https://lrclib.net", kBrowser, kRemote},
        AddressCase{"http://127.0.0.1:4177/pair", "http://127.0.0.1:4177", kBrowser, kRemote},
        AddressCase{"HTTP://Example.TEST/", "http://example.test", kBrowser, kRemote},
        AddressCase{"http://user:secret@[::1]:4177/", "http://[::1]:4177", kBrowser, kRemote},
        AddressCase{"http://[fe80::1]/", "http://[fe80::1]", kBrowser, kRemote},
        // Everything else goes nowhere.
        AddressCase{"file:///etc/passwd", "", kRefuse, kRemote},
        AddressCase{"about:blank", "", kRefuse, kRemote},
        AddressCase{"data:text/html,<p>x</p>", "", kRefuse, kRemote},
        AddressCase{"javascript:alert(1)", "", kRefuse, kRemote},
        AddressCase{"ftp://files.test/", "ftp://files.test", kRefuse, kRemote},
        AddressCase{"http:///nohost", "", kRefuse, kRemote},
        AddressCase{"/index.html", "", kRefuse, kRemote}, AddressCase{"", "", kRefuse, kRemote}));

}  // namespace
}  // namespace tessarix::shell
