// The one-shot set-up runs of the command line (Windows component set-up, Android USB binding,
// camera registration and removal) as they answer on this platform, which has none of those
// components: no Android accessory interface can be bound, the camera components' steps (over the
// platform's host) find nothing carried, and the virtual game controller driver is not part of
// this build. Each run still reports through the
// exit code and error lines its mode defines, so a caller sees an ordinary failed set-up.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "camera/camera_components.h"

namespace tessarix::commands {

// The Windows code for "device not connected", which the Android USB set-up answers when it
// finds no accessory interface. A POSIX exit status keeps only its low 8 bits, so a shell sees
// 143 (1167 mod 256); --if-present turns it into 0 before that.
inline constexpr int kDeviceNotConnected = 1167;

inline constexpr std::string_view kCameraComponentsUnavailable =
    camera::kCameraComponentsNotCarried;
inline constexpr std::string_view kControllerDriverUnavailable =
    "Controller setup is not part of this build";

// Asks every connected Android phone to switch to accessory mode: there is no USB cable
// transport in this build, so nothing is asked.
void request_accessory_mode_on_connected_devices();

// The Android USB code of an apply run: kDeviceNotConnected, since no interface is ever found.
int setup_android_usb_cli();

// The component set-up run: the Android USB part finds nothing (not counted as a failure), the
// camera registration and the controller driver installation fail, each with its error line on
// standard error; the exit code is therefore 2 + 4 = 6.
int setup_windows_components_cli();

std::expected<void, std::string> register_camera_component();
std::expected<void, std::string> unregister_camera_component();

}  // namespace tessarix::commands
