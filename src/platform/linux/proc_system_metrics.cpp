// Reads the /proc and /sys files of the metrics panel. Every file is small; each is read whole
// with one bounded read, and anything that does not parse is left out rather than guessed.
#include "platform/linux/proc_system_metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/linux/unique_fd.h"
#include "runtime/ascii_text.h"

namespace tessarix::platform {
namespace {

namespace fs = std::filesystem;

// Larger than any of the files read here (/proc/net/dev with a few hundred interfaces).
constexpr std::size_t kMaxProcFileBytes = 256 * 1024;

std::optional<std::string> read_small_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string contents;
  char buffer[8192];
  while (contents.size() < kMaxProcFileBytes) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

std::optional<std::string> read_trimmed(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  return std::string(runtime::trim_ascii_space(*text));
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  text = runtime::trim_ascii_space(text);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Directory entries in name order, so that "the first battery" is the same on every call.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<float> millidegrees_file(const fs::path& path) {
  const auto text = read_trimmed(path);
  if (!text) return std::nullopt;
  const auto value = parse_number<std::int64_t>(*text);
  if (!value) return std::nullopt;
  return static_cast<float>(static_cast<double>(*value) / 1000.0);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

void keep_largest(std::optional<float>& largest, float value, float low, float high) {
  if (!std::isfinite(value) || value < low || value > high) return;
  largest = std::max(largest.value_or(value), value);
}

}  // namespace

ScriptTemperatures hardware_monitor_temperatures(const std::vector<ThermalSensor>& sensors) {
  ScriptTemperatures found;
  std::optional<float> acpi;
  for (const ThermalSensor& sensor : sensors) {
    const std::string label = ascii_lower(sensor.label);
    // Zones are named by their type alone, hwmon inputs by their chip and label.
    if (label == "x86_pkg_temp" || label.starts_with("cpu") ||
        starts_with_any(label, {"coretemp package", "k10temp tctl", "k10temp tdie", "zenpower tctl",
                                "zenpower tdie"})) {
      keep_largest(found.processor_celsius, sensor.celsius, 1.0F, 130.0F);
    }
    if (label.starts_with("acpitz")) keep_largest(acpi, sensor.celsius, 5.0F, 125.0F);
    if (starts_with_any(label, {"amdgpu ", "radeon ", "nouveau "})) {
      keep_largest(found.graphics_celsius, sensor.celsius, 1.0F, 130.0F);
    }
  }
  if (!found.processor_celsius) found.processor_celsius = acpi;
  return found;
}

ProcSystemMetrics::ProcSystemMetrics(fs::path proc_root, fs::path sys_root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {}

std::optional<ProcessorTimes> ProcSystemMetrics::processor_times() {
  const auto stat = read_small_file(proc_root_ / "stat");
  if (!stat) return std::nullopt;
  const std::string_view first = std::string_view(*stat).substr(0, stat->find('\n'));
  const auto fields = fields_of(first);
  // "cpu user nice system idle iowait irq softirq steal [guest guest_nice]": guest time is
  // already counted in user and nice.
  if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
  ProcessorTimes times;
  for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
    const auto value = parse_number<std::uint64_t>(fields[i]);
    if (!value) return std::nullopt;
    times.total += *value;
    if (i != 4 && i != 5) times.busy += *value;  // idle and iowait are not busy
  }
  return times;
}

std::optional<MemoryReading> ProcSystemMetrics::memory() {
  const auto meminfo = read_small_file(proc_root_ / "meminfo");
  if (!meminfo) return std::nullopt;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  for_each_line(*meminfo, [&](std::string_view line) {
    const auto fields = fields_of(line);
    if (fields.size() < 2) return;
    const auto kib = parse_number<std::uint64_t>(fields[1]);
    if (!kib) return;
    if (fields[0] == "MemTotal:") total = *kib * 1024;
    if (fields[0] == "MemAvailable:") available = *kib * 1024;
  });
  if (!total) return std::nullopt;
  return MemoryReading{.total_bytes = *total, .available_bytes = available.value_or(0)};
}

std::vector<InterfaceCounters> ProcSystemMetrics::interface_counters() {
  std::vector<InterfaceCounters> counters;
  const auto dev = read_small_file(proc_root_ / "net" / "dev");
  if (!dev) return counters;
  for_each_line(*dev, [&](std::string_view line) {
    // "  eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."; the two header lines
    // have no colon before their fields.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto fields = fields_of(line.substr(colon + 1));
    if (fields.size() < 9) return;
    const auto received = parse_number<std::uint64_t>(fields[0]);
    const auto sent = parse_number<std::uint64_t>(fields[8]);
    if (!received || !sent) return;
    counters.push_back(
        InterfaceCounters{.name = std::string(runtime::trim_ascii_space(line.substr(0, colon))),
                          .received_bytes = *received,
                          .sent_bytes = *sent});
  });
  return counters;
}

std::vector<ThermalSensor> ProcSystemMetrics::thermal_sensors() {
  std::vector<ThermalSensor> sensors;
  for (const fs::path& zone : sorted_entries(sys_root_ / "class" / "thermal")) {
    if (!zone.filename().string().starts_with("thermal_zone")) continue;
    const auto type = read_trimmed(zone / "type");
    const auto celsius = millidegrees_file(zone / "temp");
    if (!type || !celsius) continue;
    sensors.push_back(ThermalSensor{.label = *type, .celsius = *celsius});
  }
  // hwmon chips name their inputs ("coretemp" with "Package id 0", "amdgpu" with "edge").
  for (const fs::path& chip : sorted_entries(sys_root_ / "class" / "hwmon")) {
    const std::string chip_name = read_trimmed(chip / "name").value_or("hwmon");
    for (const fs::path& entry : sorted_entries(chip)) {
      const std::string file = entry.filename().string();
      if (!file.starts_with("temp") || !file.ends_with("_input")) continue;
      const auto celsius = millidegrees_file(entry);
      if (!celsius) continue;
      const std::string stem = file.substr(0, file.size() - std::string_view("_input").size());
      const auto label = read_trimmed(chip / (stem + "_label"));
      sensors.push_back(
          ThermalSensor{.label = chip_name + ' ' + label.value_or(stem), .celsius = *celsius});
    }
  }
  return sensors;
}

std::optional<BatteryReading> ProcSystemMetrics::battery() {
  for (const fs::path& supply : sorted_entries(sys_root_ / "class" / "power_supply")) {
    if (read_trimmed(supply / "type").value_or("") != "Battery") continue;
    std::optional<double> charge;
    if (const auto capacity = read_trimmed(supply / "capacity")) {
      if (const auto percent = parse_number<std::int64_t>(*capacity)) {
        charge = static_cast<double>(*percent) / 100.0;
      }
    }
    // Finer than the whole-percent capacity when the driver reports both.
    for (const auto& [now_name, full_name] :
         {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
      const auto now = read_trimmed(supply / now_name);
      const auto full = read_trimmed(supply / full_name);
      if (!now || !full) continue;
      const auto now_value = parse_number<std::uint64_t>(*now);
      const auto full_value = parse_number<std::uint64_t>(*full);
      if (!now_value || !full_value || *full_value == 0) continue;
      charge = static_cast<double>(*now_value) / static_cast<double>(*full_value);
      break;
    }
    if (!charge) return std::nullopt;  // the first battery cannot be read
    const std::string status = read_trimmed(supply / "status").value_or("");
    BatteryCondition condition = BatteryCondition::unknown;
    if (status == "Charging") condition = BatteryCondition::charging;
    if (status == "Full") condition = BatteryCondition::full;
    if (status == "Discharging" || status == "Not charging") {
      condition = BatteryCondition::discharging;
    }
    return BatteryReading{.charge = *charge, .condition = condition};
  }
  return std::nullopt;
}

ScriptTemperatures ProcSystemMetrics::run_sensor_script() {
  return hardware_monitor_temperatures(thermal_sensors());
}

std::shared_ptr<SystemMetricsSource> make_system_metrics_source() {
  return std::make_shared<ProcSystemMetrics>();
}

}  // namespace tessarix::platform
