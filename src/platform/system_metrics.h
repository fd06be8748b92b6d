// System metrics: the raw counters the metrics panel is computed from (processor time, memory,
// per-interface byte counters, temperature sensors, the first battery) and the Windows sensor
// script's temperatures. Rates, percentages and sensor choice are computed above this layer;
// backends only report what the system has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::platform {

// Processor time since boot over all processors, in the system's ticks.
struct ProcessorTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ProcessorTimes&, const ProcessorTimes&) = default;
};

struct MemoryReading {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  friend bool operator==(const MemoryReading&, const MemoryReading&) = default;
};

// Byte counters of one interface since it came up.
struct InterfaceCounters {
  std::string name;  // as the system names it: "lo", "eth0", "Wi-Fi"
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;
  friend bool operator==(const InterfaceCounters&, const InterfaceCounters&) = default;
};

struct ThermalSensor {
  std::string label;  // what the system calls it: "x86_pkg_temp", "coretemp Package id 0"
  float celsius = 0;
  friend bool operator==(const ThermalSensor&, const ThermalSensor&) = default;
};

enum class BatteryCondition : std::uint8_t { charging, full, discharging, unknown };

struct BatteryReading {
  double charge = 0;  // state of charge, 0.0 to 1.0 (a system may report slightly outside)
  BatteryCondition condition = BatteryCondition::unknown;
  friend bool operator==(const BatteryReading&, const BatteryReading&) = default;
};

// What a hardware-monitor script found, each value absent when it found none.
struct ScriptTemperatures {
  std::optional<float> processor_celsius;
  std::optional<float> graphics_celsius;
  friend bool operator==(const ScriptTemperatures&, const ScriptTemperatures&) = default;
};

class SystemMetricsSource {
 public:
  SystemMetricsSource() = default;
  SystemMetricsSource(const SystemMetricsSource&) = delete;
  SystemMetricsSource& operator=(const SystemMetricsSource&) = delete;
  virtual ~SystemMetricsSource() = default;

  // None when the system does not tell.
  virtual std::optional<ProcessorTimes> processor_times() = 0;
  virtual std::optional<MemoryReading> memory() = 0;
  // Every interface, loopback included; an unreadable list is empty.
  virtual std::vector<InterfaceCounters> interface_counters() = 0;
  virtual std::vector<ThermalSensor> thermal_sensors() = 0;
  // The first battery; none without one or when it cannot be read.
  virtual std::optional<BatteryReading> battery() = 0;
  // Runs the sensor script and waits for it. Blocking; no values where there is no script.
  virtual ScriptTemperatures run_sensor_script() = 0;
  // "linux-proc", "standin".
  virtual std::string_view backend_name() const = 0;
};

// The machine's source: /proc and /sys on Linux.
std::shared_ptr<SystemMetricsSource> make_system_metrics_source();

}  // namespace tessarix::platform
