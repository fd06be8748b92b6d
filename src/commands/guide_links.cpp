// The link targets and the opener thread.
#include "commands/guide_links.h"

#include <system_error>
#include <thread>

#include "platform/shell_open.h"
#include "platform/windows_components.h"

namespace tessarix::commands {
namespace {

constexpr std::string_view kAppleDevicesStorePage =
    "ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K";
constexpr std::string_view kWindowsSecurityPage = "ms-settings:windowsdefender";
// The opener thread ended without an answer.
constexpr std::string_view kLinkActivationFailed = "Windows link activation failed";
// The USB guide's platform word: the guides are the Windows ones, as everything else this program
// tells the app about itself.
constexpr std::string_view kGuidePlatformWord = "windows";

std::expected<void, std::string> open_on_this_thread(const LinkOpeners& openers,
                                                     const std::string& target,
                                                     const std::string& label) {
  const auto opened = is_windows_only_target(target) ? openers.windows.open_windows_target(target)
                                                     : openers.desktop.open(target, {});
  if (!opened) return std::unexpected("could not open " + label + ": " + opened.error());
  return {};
}

}  // namespace

GuideSites guide_sites_of_build() {
  return GuideSites{TESSARIX_MAKER_SITE, TESSARIX_CONTROLLER_DRIVER_RELEASES,
                    TESSARIX_STORE_PRODUCT_ID};
}

LinkTarget guide_link_target(GuideLink link, const GuideSites& sites) {
  switch (link) {
    case GuideLink::usb_setup_guide:
      return {sites.maker_site + "/guides.html?usbPlatform=" + std::string(kGuidePlatformWord) +
                  "#usb-reconnect",
              "USB setup guide"};
    case GuideLink::windows_setup_guide:
      return {sites.maker_site + "/guides.html#windows", "Windows setup guide"};
    case GuideLink::windows_second_screen_guide:
      return {sites.maker_site + "/guides.html#windows-second-screen",
              "Windows Second Screen experimental guide"};
    case GuideLink::vigembus_download:
      return {sites.controller_driver_releases, "ViGEmBus gamepad driver download"};
    case GuideLink::apple_devices_store:
      return {std::string(kAppleDevicesStorePage), "Apple Devices in Microsoft Store"};
  }
  return {};  // every value is handled above
}

bool is_windows_only_target(std::string_view target) {
  return target.starts_with("ms-settings:") || target.starts_with("ms-windows-store:");
}

std::expected<void, std::string> open_url_detached(const LinkOpeners& openers, std::string target,
                                                   std::string label) {
  // The opener gets a thread of its own so that whatever it does to its thread (the Windows shell
  // wants a single-threaded COM apartment) never touches the caller's.
  std::expected<void, std::string> answer = std::unexpected(std::string(kLinkActivationFailed));
  try {
    std::thread opener([&openers, &answer, target = std::move(target), label = std::move(label)] {
      answer = open_on_this_thread(openers, target, label);
    });
    opener.join();
  } catch (const std::system_error& error) {
    // No thread could be started: the link is not opened, and the user reads why.
    return std::unexpected("could not start the link opener: " + std::string(error.what()));
  }
  return answer;
}

std::expected<void, std::string> open_guide_link(GuideLink link, const LinkOpeners& openers,
                                                 const GuideSites& sites) {
  LinkTarget destination = guide_link_target(link, sites);
  return open_url_detached(openers, std::move(destination.target), std::move(destination.label));
}

std::expected<void, std::string> open_windows_settings_page(platform::WindowsComponents& windows) {
  const auto opened = windows.open_windows_target(kWindowsSecurityPage);
  if (!opened) return std::unexpected("could not open Windows Security: " + opened.error());
  return {};
}

}  // namespace tessarix::commands
