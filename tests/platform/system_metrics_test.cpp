// The /proc and /sys metrics reader over a prepared tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/proc_system_metrics.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

namespace fs = std::filesystem;

class ProcTree : public ::testing::Test {
 protected:
  void put(const fs::path& relative, std::string_view contents) {
    fs::create_directories((folder.path() / relative).parent_path());
    testing_support::put_file(folder.path() / relative, contents);
  }

  testing_support::TempFolder folder{"proc-tree"};
  ProcSystemMetrics metrics{folder.path() / "proc", folder.path() / "sys"};
};

TEST_F(ProcTree, ReadsProcessorMemoryAndInterfaces) {
  put("proc/stat", "cpu  10 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8\n");
  put("proc/meminfo", "MemTotal:       1000 kB\nMemFree:  10 kB\nMemAvailable:    250 kB\n");
  put("proc/net/dev",
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
      "    lo:     500       5    0    0    0     0          0         0      500       5 0 0 0 0 "
      "0 0\n"
      "  eth0: 123456     100    0    0    0     0          0         0    65432      90 0 0 0 0 0 "
      "0\n");
  EXPECT_EQ(metrics.processor_times(),
            (ProcessorTimes{.busy = 10 + 20 + 30 + 6 + 7 + 8,
                            .total = 10 + 20 + 30 + 400 + 50 + 6 + 7 + 8}));
  EXPECT_EQ(metrics.memory(),
            (MemoryReading{.total_bytes = 1'024'000, .available_bytes = 256'000}));
  EXPECT_EQ(metrics.interface_counters(),
            (std::vector<InterfaceCounters>{{"lo", 500, 500}, {"eth0", 123'456, 65'432}}));
}

TEST_F(ProcTree, ReadsThermalZonesHwmonAndTheFirstBattery) {
  put("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  put("sys/class/thermal/thermal_zone0/temp", "55250\n");
  put("sys/class/thermal/cooling_device0/type", "Processor\n");
  put("sys/class/hwmon/hwmon1/name", "coretemp\n");
  put("sys/class/hwmon/hwmon1/temp1_input", "61000\n");
  put("sys/class/hwmon/hwmon1/temp1_label", "Package id 0\n");
  put("sys/class/power_supply/AC/type", "Mains\n");
  put("sys/class/power_supply/BAT0/type", "Battery\n");
  put("sys/class/power_supply/BAT0/capacity", "99\n");
  put("sys/class/power_supply/BAT0/energy_now", "995\n");
  put("sys/class/power_supply/BAT0/energy_full", "1000\n");
  put("sys/class/power_supply/BAT0/status", "Full\n");
  EXPECT_EQ(
      metrics.thermal_sensors(),
      (std::vector<ThermalSensor>{{"x86_pkg_temp", 55.25F}, {"coretemp Package id 0", 61.0F}}));
  const auto battery = metrics.battery();
  ASSERT_TRUE(battery);
  EXPECT_DOUBLE_EQ(battery->charge, 0.995);
  EXPECT_EQ(battery->condition, BatteryCondition::full);
}

TEST_F(ProcTree, MissingFilesGiveNothingRatherThanGuesses) {
  EXPECT_EQ(metrics.processor_times(), std::nullopt);
  EXPECT_EQ(metrics.memory(), std::nullopt);
  EXPECT_TRUE(metrics.interface_counters().empty());
  EXPECT_TRUE(metrics.thermal_sensors().empty());
  EXPECT_EQ(metrics.battery(), std::nullopt);
  put("proc/stat", "cpu  x y z\n");
  EXPECT_EQ(metrics.processor_times(), std::nullopt);
}

// Each case is a /sys tree of its own: the files (relative to sys/class) and what the hardware
// monitor's step finds in it.
TEST(ProcSensorScript, FindsTheProcessorAndGraphicsSensorsLinuxNames) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    ScriptTemperatures found;
  };
  const auto zone = [](int n, const char* type, const char* millidegrees) {
    const std::string folder = "thermal/thermal_zone" + std::to_string(n) + "/";
    return std::vector<std::pair<std::string, std::string>>{{folder + "type", type},
                                                            {folder + "temp", millidegrees}};
  };
  const auto input = [](const char* chip, int n, const char* label, const char* millidegrees) {
    const std::string folder = std::string("hwmon/") + chip + "/";
    const std::string stem = "temp" + std::to_string(n);
    std::vector<std::pair<std::string, std::string>> files{
        {folder + "name", chip}, {folder + stem + "_input", millidegrees}};
    if (*label != '\0') files.emplace_back(folder + stem + "_label", label);
    return files;
  };
  const auto joined =
      [](std::initializer_list<std::vector<std::pair<std::string, std::string>>> parts) {
        std::vector<std::pair<std::string, std::string>> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
      };
  const std::vector<Case> cases = {
      {"no sensors at all", {}, {}},
      {"intel package zone", zone(0, "x86_pkg_temp", "55250"), {55.25F, std::nullopt}},
      {"coretemp: the package, not the cores",
       joined({input("coretemp", 1, "Package id 0", "61000"),
               input("coretemp", 2, "Core 0", "70000")}),
       {61.0F, std::nullopt}},
      {"k10temp Tctl and Tdie: the larger",
       joined({input("k10temp", 1, "Tctl", "48500"), input("k10temp", 2, "Tdie", "47000"),
               input("k10temp", 3, "Tccd1", "52000")}),
       {48.5F, std::nullopt}},
      {"zenpower Tdie", input("zenpower", 1, "Tdie", "44000"), {44.0F, std::nullopt}},
      {"an ARM board's cpu-thermal zone", zone(0, "cpu-thermal", "39000"), {39.0F, std::nullopt}},
      {"ACPI zone only when no processor sensor reads",
       joined({zone(0, "acpitz", "27800"), zone(1, "acpitz", "30000")}),
       {30.0F, std::nullopt}},
      {"ACPI zone beside a package sensor is not used",
       joined({zone(0, "acpitz", "90000"), zone(1, "x86_pkg_temp", "50000")}),
       {50.0F, std::nullopt}},
      {"values outside 1 to 130 are no reading",
       joined({zone(0, "x86_pkg_temp", "0"), input("k10temp", 1, "Tctl", "131000"),
               zone(1, "acpitz", "4000")}),
       {}},
      {"graphics chips",
       joined({input("amdgpu", 1, "edge", "51000"), input("amdgpu", 2, "junction", "58000"),
               input("nouveau", 1, "", "45000")}),
       {std::nullopt, 58.0F}},
      {"other zones say nothing",
       joined({zone(0, "iwlwifi_1", "40000"), zone(1, "pch_cannonlake", "45000")}),
       {}},
      {"an unreadable value is skipped", zone(0, "x86_pkg_temp", "n/a"), {}},
  };
  for (const Case& c : cases) {
    testing_support::TempFolder folder{"sensor-tree"};
    for (const auto& [relative, contents] : c.files) {
      const fs::path path = folder.path() / "sys" / "class" / relative;
      fs::create_directories(path.parent_path());
      testing_support::put_file(path, contents + "\n");
    }
    ProcSystemMetrics metrics{folder.path() / "proc", folder.path() / "sys"};
    EXPECT_EQ(metrics.run_sensor_script(), c.found) << c.name;
  }
}

TEST(MachineMetrics, TheRealProcFilesAreRead) {
  ProcSystemMetrics machine;
  ASSERT_TRUE(machine.processor_times());
  ASSERT_TRUE(machine.memory());
  EXPECT_GT(machine.memory()->total_bytes, 0U);
  EXPECT_FALSE(machine.interface_counters().empty());  // loopback at least
}

}  // namespace
}  // namespace tessarix::platform
