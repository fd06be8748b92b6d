// The cable status record's updates, each one step under its lock, and the count guard of an
// authenticated cable session.
#include "cable/cable_status.h"

#include <limits>
#include <utility>

#include "runtime/log.h"

namespace tessarix::cable {
namespace {

constexpr std::string_view kIos = "ios";
constexpr std::string_view kAndroidPlatform = "android";

// The counters of one platform's sessions; none for a platform the cable does not carry.
std::uint32_t* session_counter(records::UsbConnectionStatus& counters, std::string_view platform) {
  if (platform == kIos) return &counters.ios_active_connections;
  if (platform == kAndroidPlatform) return &counters.android_active_connections;
  return nullptr;
}

}  // namespace

CableSessionCount::CableSessionCount(std::shared_ptr<CableStatus> status, std::string platform)
    : status_(std::move(status)), platform_(std::move(platform)) {}

CableSessionCount::CableSessionCount(CableSessionCount&& other) noexcept
    : status_(std::move(other.status_)), platform_(std::move(other.platform_)) {}

CableSessionCount::~CableSessionCount() {
  if (!status_) return;
  status_->count_closed(platform_);
  runtime::log_linef("[tessarix-usb] {} authenticated cable session closed",
                     runtime::log_escaped(platform_));
}

CableSessionCount CableStatus::note_cable_session_opened(std::string_view platform) {
  {
    std::lock_guard lock(mutex_);
    if (auto* count = session_counter(counters_, platform)) {
      // Saturating: the count can never wrap round to zero, whatever the number of sessions.
      if (*count < std::numeric_limits<std::uint32_t>::max()) ++*count;
      if (platform == kIos) counters_.ios_last_error.reset();
      if (platform == kAndroidPlatform) counters_.android_last_error.reset();
    }
  }
  runtime::log_linef("[tessarix-usb] {} authenticated cable session active",
                     runtime::log_escaped(platform));
  return CableSessionCount(shared_from_this(), std::string(platform));
}

void CableStatus::count_closed(std::string_view platform) {
  std::lock_guard lock(mutex_);
  if (auto* count = session_counter(counters_, platform); count != nullptr && *count > 0) --*count;
}

records::UsbConnectionStatus CableStatus::snapshot() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void CableStatus::apple_usb_service_timeout_error() {
  std::lock_guard lock(mutex_);
  counters_.ios_backend_available = false;
  counters_.ios_devices = 0;
  counters_.ios_last_error = std::string(kAppleUsbServiceTimeout);
}

void CableStatus::apple_usb_device_timeout_error() {
  std::lock_guard lock(mutex_);
  counters_.ios_devices = 0;
  counters_.ios_last_error = std::string(kAppleUsbDeviceTimeout);
}

void CableStatus::note_ios_devices_listed(unsigned count) {
  std::lock_guard lock(mutex_);
  counters_.ios_backend_available = true;
  counters_.ios_devices = count;
  // A device that is listed may still be the one whose cable failed: its error stays.
  if (count == 0) counters_.ios_last_error.reset();
}

void CableStatus::note_ios_backend_error(std::string_view error) {
  std::lock_guard lock(mutex_);
  counters_.ios_backend_available = false;
  counters_.ios_devices = 0;
  counters_.ios_last_error = std::string(error);
}

void CableStatus::note_ios_list_error(std::string_view error) {
  std::lock_guard lock(mutex_);
  counters_.ios_backend_available = true;
  counters_.ios_devices = 0;
  counters_.ios_last_error = std::string(error);
}

void CableStatus::note_ios_cable_error(std::string_view error) {
  std::lock_guard lock(mutex_);
  counters_.ios_last_error = std::string(error);
}

void CableStatus::note_android_cable_error(std::string_view error) {
  std::lock_guard lock(mutex_);
  counters_.android_last_error = std::string(error);
}

}  // namespace tessarix::cable
