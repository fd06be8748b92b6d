// The parts of the state snapshot that devices receive in "state.snapshot" and "state.patch".
// They are only ever written as JSON values, so their keys go out in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/device_records.h"
#include "records/record.h"

namespace tessarix::records {

struct SystemState {
  float cpu_percent = 0;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  float memory_percent = 0;
  std::uint64_t network_rx_bytes_per_sec = 0;
  std::uint64_t network_tx_bytes_per_sec = 0;
  std::optional<float> cpu_temperature_celsius;
  std::optional<float> gpu_temperature_celsius;
  std::optional<float> battery_percent;
  std::optional<bool> battery_is_charging;
  std::optional<std::string> power_source;
  std::string updated_at;

  friend bool operator==(const SystemState&, const SystemState&) = default;
};

template <>
inline constexpr auto record_of<SystemState> = record(
    "SystemState", field("cpuPercent", &SystemState::cpu_percent),
    field("memoryUsedBytes", &SystemState::memory_used_bytes),
    field("memoryTotalBytes", &SystemState::memory_total_bytes),
    field("memoryPercent", &SystemState::memory_percent),
    field("networkRxBytesPerSec", &SystemState::network_rx_bytes_per_sec),
    field("networkTxBytesPerSec", &SystemState::network_tx_bytes_per_sec),
    field("cpuTemperatureCelsius", &SystemState::cpu_temperature_celsius).leave_out_when_absent(),
    field("gpuTemperatureCelsius", &SystemState::gpu_temperature_celsius).leave_out_when_absent(),
    field("batteryPercent", &SystemState::battery_percent).leave_out_when_absent(),
    field("batteryIsCharging", &SystemState::battery_is_charging).leave_out_when_absent(),
    field("powerSource", &SystemState::power_source).leave_out_when_absent(),
    field("updatedAt", &SystemState::updated_at));

}  // namespace tessarix::records

namespace tessarix::records {

// Everything a device sees of the computer. The deck, now-playing, lyrics and OBS parts join it
// as their owners land; `devices` always holds the values of the paired-device registry.
struct StateSnapshot {
  std::string desktop_platform;
  SystemState system;
  std::vector<Device> devices;
};

template <>
inline constexpr auto record_of<StateSnapshot> =
    record("StateSnapshot", field("desktopPlatform", &StateSnapshot::desktop_platform),
           field("system", &StateSnapshot::system), field("devices", &StateSnapshot::devices));

}  // namespace tessarix::records
