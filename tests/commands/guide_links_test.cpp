// The guide links and the update destination: which opener each target reaches, on which thread,
// and the error sentences of a refused open.
#include "commands/guide_links.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/update_check.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_windows_components.h"

namespace tessarix::commands {
namespace {

using platform::RecordedLaunch;

const GuideSites kSites{"https://maker.test", "https://driver.test/releases/latest", "9PRODUCT"};

class GuideLinks : public ::testing::Test {
 protected:
  LinkOpeners openers() { return {desktop, windows}; }
  std::vector<std::string> opened_targets() {
    std::vector<std::string> targets;
    for (const auto& launch : desktop.take()) {
      EXPECT_EQ(launch.kind, RecordedLaunch::Kind::open);
      EXPECT_TRUE(launch.arguments.empty());
      targets.push_back(launch.target);
    }
    return targets;
  }

  platform::RecordingShellOpener desktop;
  platform::StandinWindowsComponents windows;
};

struct LinkCase {
  GuideLink link;
  std::string target;
  std::string label;
};

class GuideLinkTargets : public GuideLinks, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(GuideLinkTargets, GoToTheirOpener) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(guide_link_target(c.link, kSites), (LinkTarget{c.target, c.label}));
  windows.set_windows_target_failure(std::nullopt);
  ASSERT_TRUE(open_guide_link(c.link, openers(), kSites));
  const bool windows_only = c.target.starts_with("ms-");
  EXPECT_EQ(opened_targets(),
            windows_only ? std::vector<std::string>{} : std::vector<std::string>{c.target});
  EXPECT_EQ(windows.take_windows_targets(),
            windows_only ? std::vector<std::string>{c.target} : std::vector<std::string>{});
}

TEST_P(GuideLinkTargets, ARefusalNamesTheLabel) {
  const LinkCase& c = GetParam();
  desktop.fail_next("no handler for this kind of address");
  windows.set_windows_target_failure("no handler for this kind of address");
  const auto opened = open_guide_link(c.link, openers(), kSites);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "could not open " + c.label + ": no handler for this kind of address");
}

INSTANTIATE_TEST_SUITE_P(
    Guides, GuideLinkTargets,
    ::testing::Values(LinkCase{GuideLink::usb_setup_guide,
                               "https://maker.test/guides.html?usbPlatform=windows#usb-reconnect",
                               "USB setup guide"},
                      LinkCase{GuideLink::windows_setup_guide,
                               "https://maker.test/guides.html#windows", "Windows setup guide"},
                      LinkCase{GuideLink::windows_second_screen_guide,
                               "https://maker.test/guides.html#windows-second-screen",
                               "Windows Second Screen experimental guide"},
                      LinkCase{GuideLink::vigembus_download, "https://driver.test/releases/latest",
                               "ViGEmBus gamepad driver download"},
                      LinkCase{GuideLink::apple_devices_store,
                               "ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K",
                               "Apple Devices in Microsoft Store"}));

TEST_F(GuideLinks, OnThisComputerWindowsPagesAreRefused) {
  const auto store = open_guide_link(GuideLink::apple_devices_store, openers(), kSites);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "could not open Apple Devices in Microsoft Store: " +
                               std::string(platform::kNoWindowsShell));
  const auto security = open_windows_settings_page(windows);
  ASSERT_FALSE(security);
  EXPECT_EQ(security.error(),
            "could not open Windows Security: " + std::string(platform::kNoWindowsShell));
  EXPECT_EQ(windows.take_windows_targets(),
            (std::vector<std::string>{"ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K",
                                      "ms-settings:windowsdefender"}));
}

TEST_F(GuideLinks, WindowsSecurityOpensThroughTheWindowsShell) {
  windows.set_windows_target_failure(std::nullopt);
  EXPECT_TRUE(open_windows_settings_page(windows));
  EXPECT_EQ(windows.take_windows_targets(),
            std::vector<std::string>{"ms-settings:windowsdefender"});
  EXPECT_TRUE(opened_targets().empty());
}

// Records the thread each open runs on.
class ThreadNotingOpener final : public platform::ShellOpener {
 public:
  std::expected<void, std::string> open(std::string_view, std::span<const std::string>) override {
    opened_on = std::this_thread::get_id();
    return {};
  }
  std::expected<void, std::string> start_program(std::string_view,
                                                 std::span<const std::string>) override {
    return {};
  }
  std::optional<std::string> find_program(std::string_view) override { return std::nullopt; }
  std::string_view backend_name() const override { return "thread-noting"; }
  std::thread::id opened_on;
};

TEST_F(GuideLinks, TheOpenerRunsOnAThreadOfItsOwn) {
  ThreadNotingOpener noting;
  ASSERT_TRUE(open_url_detached({noting, windows}, "https://maker.test/", "site"));
  EXPECT_NE(noting.opened_on, std::thread::id());
  EXPECT_NE(noting.opened_on, std::this_thread::get_id());
}

TEST_F(GuideLinks, TheUpdateDestinationFollowsThePackage) {
  windows.set_windows_target_failure(std::nullopt);
  ASSERT_TRUE(open_update_destination(openers(), kSites));
  EXPECT_EQ(opened_targets(), std::vector<std::string>{"https://maker.test/#releases"});

  windows.set_store_package(true);
  ASSERT_TRUE(open_update_destination(openers(), kSites));
  EXPECT_EQ(windows.take_windows_targets(),
            std::vector<std::string>{"ms-windows-store://pdp/?ProductId=9PRODUCT"});

  // A build without a Store product sends even a packaged copy to the release page.
  GuideSites without_product = kSites;
  without_product.store_product_id.clear();
  ASSERT_TRUE(open_update_destination(openers(), without_product));
  EXPECT_EQ(opened_targets(), std::vector<std::string>{"https://maker.test/#releases"});

  desktop.fail_next("xdg-open is missing");
  windows.set_store_package(false);
  const auto refused = open_update_destination(openers(), kSites);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not open update destination: xdg-open is missing");
}

TEST(GuideSites, TheBuildNamesItsSites) {
  const GuideSites sites = guide_sites_of_build();
  EXPECT_TRUE(sites.maker_site.starts_with("https://")) << sites.maker_site;
  EXPECT_FALSE(sites.maker_site.ends_with('/'));
  EXPECT_TRUE(sites.controller_driver_releases.starts_with("https://"));
}

}  // namespace
}  // namespace tessarix::commands
