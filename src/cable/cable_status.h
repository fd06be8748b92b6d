// The cable status: counters and last errors that the transports write and the desktop command
// usb_connection_status and the preflight read. One object per process, made by the program's
// entry and reached through the wiring (state.wiring->cable_status); one lock, held for one step.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "records/status_records.h"

namespace tessarix::cable {

inline constexpr std::string_view kAppleUsbServiceTimeout =
    "Apple USB service check timed out; restart the Apple USB service.";
inline constexpr std::string_view kAppleUsbDeviceTimeout =
    "Apple USB device check timed out; reconnect the device or restart the Apple USB service.";

class CableStatus;

// Counts one authenticated cable session of its platform while it lives, and says so in the log
// when it starts and ends.
class CableSessionCount {
 public:
  CableSessionCount(std::shared_ptr<CableStatus> status, std::string platform);
  CableSessionCount(CableSessionCount&& other) noexcept;
  CableSessionCount& operator=(CableSessionCount&&) = delete;
  CableSessionCount(const CableSessionCount&) = delete;
  CableSessionCount& operator=(const CableSessionCount&) = delete;
  ~CableSessionCount();

 private:
  std::shared_ptr<CableStatus> status_;  // empty once moved from
  std::string platform_;
};

class CableStatus : public std::enable_shared_from_this<CableStatus> {
 public:
  // "ios" or "android" counts up (and clears that platform's last error); any other text
  // counts nothing.
  CableSessionCount note_cable_session_opened(std::string_view platform);
  records::UsbConnectionStatus snapshot() const;

  void apple_usb_service_timeout_error();
  void apple_usb_device_timeout_error();
  void note_ios_devices_listed(unsigned count);
  void note_ios_backend_error(std::string_view error);
  void note_ios_list_error(std::string_view error);
  void note_ios_cable_error(std::string_view error);
  void note_android_cable_error(std::string_view error);

 private:
  friend class CableSessionCount;
  void count_closed(std::string_view platform);

  mutable std::mutex mutex_;
  records::UsbConnectionStatus counters_;
};

}  // namespace tessarix::cable
