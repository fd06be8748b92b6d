// The bodies of the desktop commands whose owners are being built beside the command table: the
// start-up checks, the update check, the guide links and the Windows set-up runs. Until they are
// wired in, each answers that its part is not in this build; the table calls these names only,
// so pointing it at the real bodies touches this file and nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/shell_open.h"
#include "records/fetched_records.h"
#include "records/status_records.h"
#include "state/companion_state.h"

namespace tessarix::commands {

inline constexpr std::string_view kStartupChecksPending =
    "The start-up checks are not part of this build";
inline constexpr std::string_view kUpdateCheckPending =
    "The update check is not part of this build";
inline constexpr std::string_view kGuideLinksPending =
    "The set-up guides are not part of this build";
inline constexpr std::string_view kSetupRunsPending =
    "The Windows set-up runs are not part of this build";

// The six guide links of the desktop commands, in the table's order.
enum class GuideLink : std::uint8_t {
  windows_setup,
  windows_second_screen,
  usb_setup,
  apple_devices_store,
  vigembus_download,
  windows_network_settings,
};

// The start-up checks, with the started flag as servicesStarted. Blocking: runs on the pool.
inline std::expected<records::StartupPreflightStatus, std::string> pending_windows_setup_status(
    const state::CompanionState& /*state*/, bool /*services_started*/) {
  return std::unexpected(std::string(kStartupChecksPending));
}

// The update manifest read and compared. Blocking (the download): runs on the pool.
inline std::expected<records::UpdateStatus, std::string> pending_check_for_update() {
  return std::unexpected(std::string(kUpdateCheckPending));
}

inline std::expected<void, std::string> pending_open_update_destination(
    platform::ShellOpener& /*opener*/) {
  return std::unexpected(std::string(kUpdateCheckPending));
}

inline std::expected<void, std::string> pending_open_guide_link(platform::ShellOpener& /*opener*/,
                                                                GuideLink /*link*/) {
  return std::unexpected(std::string(kGuideLinksPending));
}

// The set-up runs answer the text the page shows. Blocking: each runs on the pool.
inline std::expected<std::string, std::string> pending_setup_windows_components() {
  return std::unexpected(std::string(kSetupRunsPending));
}

inline std::expected<std::string, std::string> pending_setup_android_usb() {
  return std::unexpected(std::string(kSetupRunsPending));
}

}  // namespace tessarix::commands
