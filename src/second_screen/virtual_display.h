// This program's side of the virtual display: which monitor a display identifier names, where
// the controller program may stand, bringing a session's virtual monitor up (the controller's
// task or program, a nudge of the desktop into extended mode, polls until the monitor appears),
// ending the controller and detaching a monitor no session uses. The virtual display and its
// controller are outside the program; the platform's displays reach them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"
#include "second_screen/display_manager.h"

namespace tessarix::second_screen {

// An output belongs to the virtual display when its description holds this word (ASCII case
// ignored).
inline constexpr std::string_view kProductWord = "tessarix";
inline constexpr std::string_view kControllerFileName = "TessarixIddController.exe";

inline constexpr std::string_view kDriverMissingPackaged =
    "Tessarix Second Screen is experimental and requires its separately installed Windows "
    "display driver. Open the in-app experimental setup guide.";
inline constexpr std::string_view kDriverMissing =
    "Tessarix Second Screen is experimental and its display driver or elevated controller is not "
    "installed. Open the in-app experimental setup guide.";
inline constexpr std::string_view kControllerStartFailed =
    "Could not start Tessarix display controller: ";
inline constexpr std::string_view kMonitorNotSelected =
    "Windows did not activate the Tessarix virtual monitor. Repair the Tessarix display driver, "
    "then retry Second Screen.";
inline constexpr std::string_view kCannotDetachPrimary = "Cannot detach a Windows primary display";

// Activation: a pause after the controller starts, then polls with a pause between them, the
// desktop nudged into extended mode at the listed polls.
inline constexpr std::chrono::milliseconds kControllerSettle{350};
inline constexpr std::chrono::milliseconds kActivationPollPause{100};
inline constexpr int kActivationPolls = 120;
inline constexpr std::array<int, 5> kExtendAtPolls = {0, 10, 25, 50, 85};

bool mentions_product_word(std::string_view description);

// 100: the primary monitor; 101 and 102: the first and second monitor of the virtual display
// (its outputs sorted by the bytes of their names); none for any other identifier or a monitor
// that is not active.
std::optional<platform::Monitor> list_windows_displays(platform::Displays& displays,
                                                       std::uint32_t display_id);

// The candidate paths of the controller program, in the order they are tried.
std::vector<std::filesystem::path> find_display_controller(const ControllerSearch& search);
// The first candidate that exists on disk.
std::optional<std::filesystem::path> first_existing_controller(const ControllerSearch& search);

// Brings the session's monitor up; on success the controller started (if any) and its path stay
// in the session's controller slot. Blocks for up to the whole activation.
std::expected<void, std::string> activate_virtual_monitor(DisplayManager& manager,
                                                          DisplaySession& session);
// Never fails.
void end_display_controller(DisplayManager& manager);
std::expected<void, std::string> detach_virtual_monitor(DisplayManager& manager,
                                                        std::uint32_t display_id);

// "{name} '{label}' {width}x{height} at ({x}, {y}) primary={true|false}" for each, joined by
// "; ", "<none>" without any.
std::string describe_monitors(const std::vector<platform::Monitor>& monitors);

}  // namespace tessarix::second_screen
