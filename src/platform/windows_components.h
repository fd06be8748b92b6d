// The Windows parts that the set-up runs and the start-up checks look for: the Store package
// identity, the virtual game-controller driver, the webcam component, the Android accessory
// interfaces bound to WinUSB, the elevated copy of the program and the pages only the Windows
// shell opens (ms-settings:, ms-windows-store:). Which sentence each answer becomes is decided
// above this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tessarix::platform {

// Android accessory interfaces as the USB set-up counts them; `error` is a Windows error code, 0
// when the count worked.
struct AndroidUsbCounts {
  std::uint32_t found = 0;
  std::uint32_t ready = 0;
  std::uint32_t needs_setup = 0;
  std::uint32_t unsupported = 0;
  std::uint32_t error = 0;
  friend bool operator==(const AndroidUsbCounts&, const AndroidUsbCounts&) = default;
};

// One run of the Android USB set-up's two passes over the device tree: its Windows error code
// (0 for none), the counts, and whether a composite phone got the Windows composite driver back.
struct AndroidUsbBinding {
  std::uint32_t code = 0;
  AndroidUsbCounts counts;
  bool composite_changed = false;
};

// The Windows error code for "the user declined the elevation prompt".
inline constexpr int kElevationCancelled = 1223;
// What opening a Windows-only page answers where there is no Windows shell.
inline constexpr std::string_view kNoWindowsShell =
    "Windows pages cannot be opened on this computer";

class WindowsComponents {
 public:
  virtual ~WindowsComponents() = default;

  // The program runs as an installed Microsoft Store package.
  virtual bool is_store_package() = 0;
  // A connection to the virtual game-controller driver could be opened (and was closed at once).
  virtual bool controller_driver_answers() = 0;
  // The webcam component is registered and ready for video applications.
  virtual bool camera_component_ready() = 0;
  // Counts the Android accessory interfaces without changing anything.
  virtual AndroidUsbCounts inspect_android_usb() = 0;
  // Binds the accessory interfaces to WinUSB where `install` allows it, else only counts them.
  virtual AndroidUsbBinding bind_android_usb(bool install) = 0;
  // Runs an elevated copy of the program with this one switch and waits for it (at most five
  // minutes); its exit code, or the Windows error of the start (kElevationCancelled when the
  // user declined).
  virtual int run_elevated_copy(std::string_view mode_switch) = 0;
  // Opens a page that only the Windows shell knows ("ms-settings:...", "ms-windows-store:...");
  // does not wait for it. Fails with the system's reason.
  virtual std::expected<void, std::string> open_windows_target(std::string_view target) = 0;
};

// This platform's components, as this computer has them (on Linux: the v4l2loopback webcam, the
// uinput controller, the phones in accessory mode on the USB bus and pkexec for the elevated
// copy; no Store package, no Windows pages).
std::shared_ptr<WindowsComponents> make_windows_components();

}  // namespace tessarix::platform
