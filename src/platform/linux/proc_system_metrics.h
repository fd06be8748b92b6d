// System metrics from Linux's /proc and /sys: /proc/stat, /proc/meminfo, /proc/net/dev, the
// thermal zones and hwmon sensors, and the power supplies of type Battery. The roots are
// parameters so that tests read a prepared tree.
#pragma once

#include <filesystem>

#include "platform/system_metrics.h"

namespace tessarix::platform {

// What Windows leaves to its hardware-monitor script, from the sensors Linux names: the
// processor's package sensor where the panel's label rule does not see it (x86_pkg_temp, AMD's
// k10temp and zenpower Tctl and Tdie, coretemp's packages, cpu-thermal zones), the ACPI zones
// when no processor sensor reads, and the graphics chips' sensors (amdgpu, radeon, nouveau). Each
// the largest value from 1 to 130 °C (ACPI zones from 5 to 125); absent when none reads.
ScriptTemperatures hardware_monitor_temperatures(const std::vector<ThermalSensor>& sensors);

class ProcSystemMetrics final : public SystemMetricsSource {
 public:
  ProcSystemMetrics(std::filesystem::path proc_root = "/proc",
                    std::filesystem::path sys_root = "/sys");

  std::optional<ProcessorTimes> processor_times() override;
  std::optional<MemoryReading> memory() override;
  std::vector<InterfaceCounters> interface_counters() override;
  std::vector<ThermalSensor> thermal_sensors() override;
  std::optional<BatteryReading> battery() override;
  // No script runs: hardware_monitor_temperatures over the sensors above.
  ScriptTemperatures run_sensor_script() override;
  std::string_view backend_name() const override { return "linux-proc"; }

 private:
  std::filesystem::path proc_root_;
  std::filesystem::path sys_root_;
};

}  // namespace tessarix::platform
