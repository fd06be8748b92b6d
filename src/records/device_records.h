// The paired device as every reply and file shows it, and its stored form with the token.
// paired-devices.json is a list of StoredDevice; messages carry Device in its value form.
#pragma once

#include <optional>
#include <string>

#include "records/record.h"

namespace tessarix::records {

struct Device {
  std::string id;
  std::string name;
  std::string platform;
  std::string paired_at;
  std::optional<std::string> last_seen_at;
  std::optional<bool> is_connected;
  std::optional<std::string> connection_type;  // "network", "cable" or "both"

  friend bool operator==(const Device&, const Device&) = default;
};

// One element of paired-devices.json. The token here is whatever the file holds (protected);
// the registry keeps the plain one.
struct StoredDevice {
  std::string token;
  Device device;
};

template <>
inline constexpr auto record_of<Device> =
    record("Device", field("id", &Device::id), field("name", &Device::name),
           field("platform", &Device::platform), field("pairedAt", &Device::paired_at),
           field("lastSeenAt", &Device::last_seen_at).leave_out_when_absent(),
           field("isConnected", &Device::is_connected).leave_out_when_absent(),
           field("connectionType", &Device::connection_type).leave_out_when_absent());

template <>
inline constexpr auto record_of<StoredDevice> = record("StoredDevice",
                                                       field("token", &StoredDevice::token),
                                                       field("device", &StoredDevice::device));

}  // namespace tessarix::records
