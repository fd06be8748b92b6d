// Rates, percentages and sensor choice over the platform's raw metrics.
#include "media/metrics_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "runtime/saturating.h"

namespace tessarix::media {
namespace {

using runtime::kMaxU64;
using runtime::saturating_add;

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_loopback_name(const std::string& name) {
  const std::string lower = ascii_lower(name);
  return lower == "lo" || lower == "lo0" || lower == "loopback";
}

std::uint64_t rate_of(std::uint64_t bytes, double elapsed_seconds) {
  if (elapsed_seconds <= std::numeric_limits<double>::epsilon()) return 0;
  const double rate = std::round(static_cast<double>(bytes) / elapsed_seconds);
  if (!(rate >= 0)) return 0;
  if (rate >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(rate);
}

float processor_percent(const std::optional<platform::ProcessorTimes>& before,
                        const std::optional<platform::ProcessorTimes>& now) {
  if (!before || !now || now->total <= before->total || now->busy < before->busy) return 0;
  const double busy = static_cast<double>(now->busy - before->busy);
  const double total = static_cast<double>(now->total - before->total);
  return static_cast<float>(std::clamp(busy / total * 100.0, 0.0, 100.0));
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

MetricsSampler new_metrics_sampler(std::shared_ptr<platform::SystemMetricsSource> source,
                                   std::shared_ptr<runtime::Clock> clock) {
  MetricsSampler sampler;
  sampler.processor = source->processor_times();
  sampler.interfaces = source->interface_counters();
  sampler.last_network_sample = clock->steady_now();
  sampler.source = std::move(source);
  sampler.clock = std::move(clock);
  return sampler;
}

std::pair<std::uint64_t, std::uint64_t> sum_interface_traffic(
    const std::vector<platform::InterfaceCounters>& previous,
    const std::vector<platform::InterfaceCounters>& current) {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  for (const auto& counters : current) {
    if (is_loopback_name(counters.name)) continue;
    const auto before = std::find_if(previous.begin(), previous.end(),
                                     [&](const auto& p) { return p.name == counters.name; });
    if (before == previous.end()) continue;
    if (counters.received_bytes >= before->received_bytes) {
      received = saturating_add(received, counters.received_bytes - before->received_bytes);
    }
    if (counters.sent_bytes >= before->sent_bytes) {
      sent = saturating_add(sent, counters.sent_bytes - before->sent_bytes);
    }
  }
  return {received, sent};
}

records::SystemState sample_system_metrics(MetricsSampler& sampler) {
  platform::SystemMetricsSource& source = *sampler.source;
  records::SystemState values;

  const auto processor = source.processor_times();
  values.cpu_percent = processor_percent(sampler.processor, processor);
  sampler.processor = processor;
  const auto memory = source.memory();
  auto interfaces = source.interface_counters();

  const auto now = sampler.clock->steady_now();
  const double elapsed = std::chrono::duration<double>(now - sampler.last_network_sample).count();
  sampler.last_network_sample = now;

  const auto sensors = source.thermal_sensors();
  const auto [received, sent] = sum_interface_traffic(sampler.interfaces, interfaces);
  sampler.interfaces = std::move(interfaces);
  values.network_rx_bytes_per_sec = rate_of(received, elapsed);
  values.network_tx_bytes_per_sec = rate_of(sent, elapsed);

  std::optional<float> sensor_processor;
  std::optional<float> sensor_graphics;
  for (const auto& sensor : sensors) {
    if (!std::isfinite(sensor.celsius)) continue;
    const std::string label = ascii_lower(sensor.label);
    if (contains_any(label, {"cpu", "package", "die"})) {
      sensor_processor = std::max(sensor_processor.value_or(sensor.celsius), sensor.celsius);
    }
    if (contains_any(label, {"gpu", "graphics"})) {
      sensor_graphics = std::max(sensor_graphics.value_or(sensor.celsius), sensor.celsius);
    }
  }

  const bool script_due =
      !sampler.last_script_run || std::chrono::duration_cast<std::chrono::seconds>(
                                      now - *sampler.last_script_run) >= kSensorScriptInterval;
  if (script_due) {
    const auto script = source.run_sensor_script();
    sampler.last_script_run = sampler.clock->steady_now();
    const auto in_range = [](std::optional<float> value) -> std::optional<float> {
      if (value && *value >= 1.0F && *value <= 130.0F) return value;
      return std::nullopt;
    };
    sampler.script_processor_celsius = in_range(script.processor_celsius);
    sampler.script_graphics_celsius = in_range(script.graphics_celsius);
  }
  values.cpu_temperature_celsius =
      sensor_processor ? sensor_processor : sampler.script_processor_celsius;
  values.gpu_temperature_celsius =
      sensor_graphics ? sensor_graphics : sampler.script_graphics_celsius;

  if (const auto battery = source.battery()) {
    const bool charging = battery->condition == platform::BatteryCondition::charging ||
                          battery->condition == platform::BatteryCondition::full;
    values.battery_percent = static_cast<float>(std::clamp(battery->charge * 100.0, 0.0, 100.0));
    values.battery_is_charging = charging;
    values.power_source = charging ? "AC Power" : "Battery";
  }

  if (memory) {
    values.memory_total_bytes = memory->total_bytes;
    values.memory_used_bytes = memory->available_bytes > memory->total_bytes
                                   ? 0
                                   : memory->total_bytes - memory->available_bytes;
    values.memory_percent = memory->total_bytes == 0
                                ? 0.0F
                                : static_cast<float>(values.memory_used_bytes) /
                                      static_cast<float>(memory->total_bytes) * 100.0F;
  }
  return values;
}

}  // namespace tessarix::media
