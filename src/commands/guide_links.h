// The guide, download and Windows pages that the start-up checks and set-up sentences send the
// user to, and the opener that takes them there: a web address goes to the desktop's opener
// (xdg-open), a page only the Windows shell knows (ms-settings:, ms-windows-store:) to the Windows
// components, each on a thread of its own that the caller waits for. The maker's site and the
// Store product identifier are settings of the build (CMake: TESSARIX_MAKER_SITE,
// TESSARIX_STORE_PRODUCT_ID, TESSARIX_CONTROLLER_DRIVER_RELEASES).
//
// Desktop commands served (all sync, no argument keys, reply null or the error text):
//   open_usb_setup_guide             -> open_guide_link(GuideLink::usb_setup_guide, ...)
//   open_windows_setup_guide         -> open_guide_link(GuideLink::windows_setup_guide, ...)
//   open_windows_second_screen_guide -> open_guide_link(GuideLink::windows_second_screen_guide,
//   ...) open_vigembus_download           -> open_guide_link(GuideLink::vigembus_download, ...)
//   open_apple_devices_store         -> open_guide_link(GuideLink::apple_devices_store, ...)
//   open_windows_network_settings    -> open_windows_settings_page
//   (open_update_destination: update_check.h)
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessarix::platform {
class ShellOpener;
class WindowsComponents;
}  // namespace tessarix::platform

namespace tessarix::commands {

// Where the links point; the build's values come from guide_sites_of_build().
struct GuideSites {
  std::string maker_site;  // scheme and host, no final "/"
  std::string controller_driver_releases;
  std::string store_product_id;  // empty when the build has none
  friend bool operator==(const GuideSites&, const GuideSites&) = default;
};

GuideSites guide_sites_of_build();

// The two openers a link can go through; both outlive the call.
struct LinkOpeners {
  platform::ShellOpener& desktop;
  platform::WindowsComponents& windows;
};

enum class GuideLink : std::uint8_t {
  usb_setup_guide,
  windows_setup_guide,
  windows_second_screen_guide,
  vigembus_download,
  apple_devices_store,
};

struct LinkTarget {
  std::string target;
  std::string label;  // names the destination in the error text
  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

LinkTarget guide_link_target(GuideLink link, const GuideSites& sites);

// ms-settings: and ms-windows-store: pages, which only the Windows shell opens.
bool is_windows_only_target(std::string_view target);

// Opens the target on a fresh thread and waits for it; "could not open <label>: <error>" when the
// opener refuses it.
std::expected<void, std::string> open_url_detached(const LinkOpeners& openers, std::string target,
                                                   std::string label);

std::expected<void, std::string> open_guide_link(GuideLink link, const LinkOpeners& openers,
                                                 const GuideSites& sites);

// Windows Security, where the firewall rules are kept; "could not open Windows Security: <error>".
std::expected<void, std::string> open_windows_settings_page(platform::WindowsComponents& windows);

}  // namespace tessarix::commands
