// The three display modes of a second screen (extended, primary, mirror): the start mode kept in
// second-screen-mode.json, the display mode that matches a device, the desktop layouts (which
// monitor is primary and where the others sit), the switch between modes with the rule that only
// one virtual monitor may be the primary, and placing the cursor on a second screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"
#include "records/status_records.h"
#include "second_screen/display_manager.h"

namespace tessarix::second_screen {

enum class StartMode : std::uint8_t { extended, mirror };

inline constexpr std::string_view kSettingsFolderMissing = "Settings directory unavailable";
inline constexpr std::string_view kChooseExtendedOrMirror = "Choose Extended or Mirror.";
inline constexpr std::string_view kExtendedNeedsDriver =
    "Extended mode needs the Windows display driver, which is not installed. On the desktop, open "
    "Screen & Camera for the experimental setup guide, or choose Mirror as the start mode to share "
    "your existing display without a driver.";
inline constexpr std::string_view kVirtualMonitorNotActive =
    "Tessarix virtual monitor is not active";
inline constexpr std::string_view kNoActiveDisplays = "Windows reported no active displays";
inline constexpr std::string_view kOnePrimaryInLayout =
    "Windows display layout must contain exactly one primary monitor";
inline constexpr std::string_view kPhysicalMonitorGone = "Windows physical monitor is not active";
inline constexpr std::string_view kUnknownDisplayMode =
    "Display mode must be extended, primary, or mirror";
inline constexpr std::string_view kModesNeedDriver =
    "Extended and Primary modes require the Windows display driver. This session mirrors your "
    "current display without a driver. After driver setup, stop and reopen Second Screen.";
inline constexpr std::string_view kVirtualDisplayNotActive =
    "Tessarix virtual display is not active";
inline constexpr std::string_view kExtendedDisplayNotActive =
    "Tessarix virtual display is not active in Windows Display Settings";
inline constexpr std::string_view kPrimaryDisplayUnavailable =
    "Windows primary display is not available";
inline constexpr std::string_view kOnlyOnePrimary =
    "Only one Tessarix display can be the Windows primary monitor";

// The pauses of a mode switch: after the desktop was extended, and after a layout was applied.
inline constexpr std::chrono::milliseconds kAfterExtendPause{500};
inline constexpr std::chrono::milliseconds kAfterLayoutPause{350};

std::string_view start_mode_word(StartMode mode);

// "extended" or "mirror"; "extended" for a missing folder or file and for anything else.
StartMode load_second_screen_mode(DisplayManager& manager);
std::expected<void, std::string> save_second_screen_mode(DisplayManager& manager,
                                                         std::string_view mode);
std::expected<StartMode, std::string> resolve_start_mode(std::string_view mode,
                                                         bool driver_available);

// The index of the mode that matches a device of width x height at framerate best: the first of
// the lowest score |aspect difference| x 1e12 + |pixel difference| + |refresh difference|, the
// refresh asked for capped at 60. None when no mode has a size.
std::optional<std::size_t> choose_phone_matched_mode(
    std::span<const platform::DisplayModeInfo> modes, std::uint32_t width, std::uint32_t height,
    std::uint32_t framerate);
double phone_mode_score(const platform::DisplayModeInfo& mode, std::uint32_t width,
                        std::uint32_t height, std::uint32_t framerate);
std::expected<void, std::string> apply_phone_matched_mode(DisplayManager& manager,
                                                          DisplaySession& session,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t framerate);

std::expected<void, std::string> apply_display_layout(DisplayManager& manager,
                                                      std::span<const LayoutEntry> entries);
// Every monitor in one row from x 0, the target first and the only primary.
std::expected<std::vector<LayoutEntry>, std::string> list_monitor_rects(DisplayManager& manager,
                                                                        std::string_view target);
// Makes the physical monitor the primary again.
std::expected<void, std::string> make_monitor_primary(DisplayManager& manager,
                                                      DisplaySession& session);
std::expected<records::SecondScreenStatus, std::string> apply_display_mode(DisplayManager& manager,
                                                                           DisplaySession& session,
                                                                           std::string_view mode);
std::expected<records::SecondScreenStatus, std::string> set_session_display_mode(
    DisplayManager& manager, std::string_view token, std::string_view mode);
void focus_second_screen_cursor(DisplayManager& manager, DisplaySession& session);

}  // namespace tessarix::second_screen
