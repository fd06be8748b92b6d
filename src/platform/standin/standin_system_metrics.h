// The system-metrics stand-in: answers the values a test sets (the sensor script included) and
// counts the script runs, so the sampler's rates, sensor choice and script schedule are checked
// without the machine's own counters.
#pragma once

#include <mutex>

#include "platform/system_metrics.h"

namespace tessarix::platform {

struct StandinMetricsModel {
  std::optional<ProcessorTimes> processor;
  std::optional<MemoryReading> memory;
  std::vector<InterfaceCounters> interfaces;
  std::vector<ThermalSensor> sensors;
  std::optional<BatteryReading> battery;
  ScriptTemperatures script;
};

class StandinSystemMetrics final : public SystemMetricsSource {
 public:
  StandinSystemMetrics() = default;
  explicit StandinSystemMetrics(StandinMetricsModel model) : model_(std::move(model)) {}

  std::optional<ProcessorTimes> processor_times() override;
  std::optional<MemoryReading> memory() override;
  std::vector<InterfaceCounters> interface_counters() override;
  std::vector<ThermalSensor> thermal_sensors() override;
  std::optional<BatteryReading> battery() override;
  ScriptTemperatures run_sensor_script() override;
  std::string_view backend_name() const override { return "standin"; }

  void set_model(StandinMetricsModel model);
  // Changes the model in place under the stand-in's lock.
  template <typename Change>
  void change_model(Change change) {
    std::lock_guard lock(mutex_);
    change(model_);
  }
  int script_runs() const;

 private:
  mutable std::mutex mutex_;
  StandinMetricsModel model_;
  int script_runs_ = 0;
};

}  // namespace tessarix::platform
