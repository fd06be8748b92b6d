// The metrics sampler: what one sample of the system metrics leaves for the next (processor and
// interface counters, the sensor script's last values and run time), and the computation of the
// system part's values from the platform's raw readings.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/system_metrics.h"
#include "records/snapshot_records.h"
#include "runtime/clock.h"

namespace tessarix::media {

// The sensor script runs at most once in this many whole seconds.
inline constexpr std::chrono::seconds kSensorScriptInterval{8};

struct MetricsSampler {
  std::shared_ptr<platform::SystemMetricsSource> source;
  std::shared_ptr<runtime::Clock> clock;
  std::optional<float> script_processor_celsius;
  std::optional<float> script_graphics_celsius;
  std::optional<std::chrono::steady_clock::time_point> last_script_run;
  std::chrono::steady_clock::time_point last_network_sample;
  std::optional<platform::ProcessorTimes> processor;
  std::vector<platform::InterfaceCounters> interfaces;
};

// Everything read once, no script values, no script run, the network sample stamped now.
MetricsSampler new_metrics_sampler(std::shared_ptr<platform::SystemMetricsSource> source,
                                   std::shared_ptr<runtime::Clock> clock);

// One sample; the sampler is updated in place. `updated_at` is left empty (the store stamps it).
// Blocking: may run the sensor script.
records::SystemState sample_system_metrics(MetricsSampler& sampler);

// Bytes received and sent since `previous` over every interface whose lower-cased name is not
// "lo", "lo0" or "loopback"; a counter that went down (or an interface new since) adds 0.
std::pair<std::uint64_t, std::uint64_t> sum_interface_traffic(
    const std::vector<platform::InterfaceCounters>& previous,
    const std::vector<platform::InterfaceCounters>& current);

}  // namespace tessarix::media
