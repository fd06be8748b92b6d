// System metrics from Linux's /proc and /sys: /proc/stat, /proc/meminfo, /proc/net/dev, the
// thermal zones and hwmon sensors, and the power supplies of type Battery. The roots are
// parameters so that tests read a prepared tree.
#pragma once

#include <filesystem>

#include "platform/system_metrics.h"

namespace tessarix::platform {

class ProcSystemMetrics final : public SystemMetricsSource {
 public:
  ProcSystemMetrics(std::filesystem::path proc_root = "/proc",
                    std::filesystem::path sys_root = "/sys");

  std::optional<ProcessorTimes> processor_times() override;
  std::optional<MemoryReading> memory() override;
  std::vector<InterfaceCounters> interface_counters() override;
  std::vector<ThermalSensor> thermal_sensors() override;
  std::optional<BatteryReading> battery() override;
  // Linux has no sensor script: the sensors above are all there is.
  ScriptTemperatures run_sensor_script() override { return {}; }
  std::string_view backend_name() const override { return "linux-proc"; }

 private:
  std::filesystem::path proc_root_;
  std::filesystem::path sys_root_;
};

}  // namespace tessarix::platform
