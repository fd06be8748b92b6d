// The scripted metrics model.
#include "platform/standin/standin_system_metrics.h"

namespace tessarix::platform {

std::optional<ProcessorTimes> StandinSystemMetrics::processor_times() {
  std::lock_guard lock(mutex_);
  return model_.processor;
}

std::optional<MemoryReading> StandinSystemMetrics::memory() {
  std::lock_guard lock(mutex_);
  return model_.memory;
}

std::vector<InterfaceCounters> StandinSystemMetrics::interface_counters() {
  std::lock_guard lock(mutex_);
  return model_.interfaces;
}

std::vector<ThermalSensor> StandinSystemMetrics::thermal_sensors() {
  std::lock_guard lock(mutex_);
  return model_.sensors;
}

std::optional<BatteryReading> StandinSystemMetrics::battery() {
  std::lock_guard lock(mutex_);
  return model_.battery;
}

ScriptTemperatures StandinSystemMetrics::run_sensor_script() {
  std::lock_guard lock(mutex_);
  ++script_runs_;
  return model_.script;
}

void StandinSystemMetrics::set_model(StandinMetricsModel model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

int StandinSystemMetrics::script_runs() const {
  std::lock_guard lock(mutex_);
  return script_runs_;
}

}  // namespace tessarix::platform
