// The scripted model behind StandinWindowsComponents.
#include "platform/standin/standin_windows_components.h"

#include <utility>

namespace tessarix::platform {

bool StandinWindowsComponents::is_store_package() {
  const std::lock_guard lock(mutex_);
  return store_package_;
}

bool StandinWindowsComponents::controller_driver_answers() {
  const std::lock_guard lock(mutex_);
  return installed_.controller_driver;
}

bool StandinWindowsComponents::camera_component_ready() {
  const std::lock_guard lock(mutex_);
  return installed_.camera_component;
}

AndroidUsbCounts StandinWindowsComponents::inspect_android_usb() {
  const std::lock_guard lock(mutex_);
  return installed_.android_usb;
}

AndroidUsbBinding StandinWindowsComponents::bind_android_usb(bool) {
  const std::lock_guard lock(mutex_);
  return AndroidUsbBinding{.code = installed_.android_usb.error,
                           .counts = installed_.android_usb,
                           .composite_changed = false};
}

int StandinWindowsComponents::run_elevated_copy(std::string_view mode_switch) {
  const std::lock_guard lock(mutex_);
  elevated_runs_.push_back(std::string(mode_switch));
  if (after_elevated_run_) installed_ = *after_elevated_run_;
  return elevated_exit_code_;
}

std::expected<void, std::string> StandinWindowsComponents::open_windows_target(
    std::string_view target) {
  const std::lock_guard lock(mutex_);
  windows_targets_.push_back(std::string(target));
  if (windows_target_failure_) return std::unexpected(*windows_target_failure_);
  return {};
}

void StandinWindowsComponents::set_store_package(bool packaged) {
  const std::lock_guard lock(mutex_);
  store_package_ = packaged;
}

void StandinWindowsComponents::set_installed(InstalledComponents installed) {
  const std::lock_guard lock(mutex_);
  installed_ = installed;
}

void StandinWindowsComponents::set_elevated_run(int exit_code,
                                                std::optional<InstalledComponents> afterwards) {
  const std::lock_guard lock(mutex_);
  elevated_exit_code_ = exit_code;
  after_elevated_run_ = afterwards;
}

void StandinWindowsComponents::set_windows_target_failure(std::optional<std::string> failure) {
  const std::lock_guard lock(mutex_);
  windows_target_failure_ = std::move(failure);
}

std::vector<std::string> StandinWindowsComponents::take_elevated_runs() {
  const std::lock_guard lock(mutex_);
  return elevated_runs_.take();
}

std::vector<std::string> StandinWindowsComponents::take_windows_targets() {
  const std::lock_guard lock(mutex_);
  return windows_targets_.take();
}

}  // namespace tessarix::platform
