// The metrics sampler over the scripted metrics source and a manual clock: rates, loopback and
// counter resets, sensor choice, the sensor script's schedule and the battery fields.
#include "media/metrics_sampler.h"

#include <gtest/gtest.h>

#include "platform/standin/standin_system_metrics.h"

namespace tessarix::media {
namespace {

using namespace std::chrono_literals;
using platform::InterfaceCounters;

class Sampler : public ::testing::Test {
 protected:
  std::shared_ptr<platform::StandinSystemMetrics> source =
      std::make_shared<platform::StandinSystemMetrics>();
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  void set_interfaces(std::vector<InterfaceCounters> interfaces) {
    source->change_model([&](auto& model) { model.interfaces = std::move(interfaces); });
  }
};

TEST(InterfaceTraffic, SkipsLoopbackAndCountersThatWentDown) {
  const std::vector<InterfaceCounters> before{
      {"lo", 0, 0}, {"Loopback", 0, 0}, {"lo0", 0, 0}, {"eth0", 100, 1'000}, {"Wi-Fi", 50, 50}};
  const std::vector<InterfaceCounters> after{{"lo", 9'999, 9'999},  {"Loopback", 9'999, 9'999},
                                             {"lo0", 9'999, 9'999}, {"eth0", 300, 10},
                                             {"Wi-Fi", 60, 70},     {"new0", 5'000, 5'000}};
  EXPECT_EQ(sum_interface_traffic(before, after),
            (std::pair<std::uint64_t, std::uint64_t>{210, 20}));
}

TEST_F(Sampler, RatesAreBytesPerSecondBetweenSamples) {
  set_interfaces({{"eth0", 0, 0}});
  auto sampler = new_metrics_sampler(source, clock);
  set_interfaces({{"eth0", 1'000, 500}});
  clock->advance(500ms);
  const auto values = sample_system_metrics(sampler);
  EXPECT_EQ(values.network_rx_bytes_per_sec, 2'000U);
  EXPECT_EQ(values.network_tx_bytes_per_sec, 1'000U);
  // No time passed: both rates are 0, not a division by zero.
  set_interfaces({{"eth0", 2'000, 500}});
  EXPECT_EQ(sample_system_metrics(sampler).network_rx_bytes_per_sec, 0U);
}

TEST_F(Sampler, ProcessorAndMemoryPercentages) {
  source->change_model([](auto& model) {
    model.processor = platform::ProcessorTimes{100, 1'000};
    model.memory = platform::MemoryReading{.total_bytes = 1'000, .available_bytes = 250};
  });
  auto sampler = new_metrics_sampler(source, clock);
  source->change_model([](auto& model) { model.processor = platform::ProcessorTimes{400, 2'000}; });
  const auto values = sample_system_metrics(sampler);
  EXPECT_FLOAT_EQ(values.cpu_percent, 30.0F);
  EXPECT_EQ(values.memory_used_bytes, 750U);
  EXPECT_EQ(values.memory_total_bytes, 1'000U);
  EXPECT_FLOAT_EQ(values.memory_percent, 75.0F);

  source->change_model([](auto& model) {
    model.memory = platform::MemoryReading{.total_bytes = 100, .available_bytes = 200};
  });
  EXPECT_EQ(sample_system_metrics(sampler).memory_used_bytes, 0U);
}

TEST_F(Sampler, SensorsWinOverTheScriptAndTheScriptRunsEveryEightSeconds) {
  source->change_model([](auto& model) {
    model.sensors = {
        {"Core Package", 55.25F}, {"cpu die", 50.0F}, {"GPU Core", 61.0F}, {"acpitz", 99.0F}};
    model.script = platform::ScriptTemperatures{45.0F, 131.0F};
  });
  auto sampler = new_metrics_sampler(source, clock);
  auto values = sample_system_metrics(sampler);
  EXPECT_EQ(values.cpu_temperature_celsius, 55.25F);
  EXPECT_EQ(values.gpu_temperature_celsius, 61.0F);
  EXPECT_EQ(source->script_runs(), 1);

  source->change_model([](auto& model) { model.sensors.clear(); });
  clock->advance(7'999ms);
  values = sample_system_metrics(sampler);
  EXPECT_EQ(source->script_runs(), 1);
  EXPECT_EQ(values.cpu_temperature_celsius, 45.0F);
  EXPECT_EQ(values.gpu_temperature_celsius, std::nullopt);  // 131 is out of range
  clock->advance(1ms);
  sample_system_metrics(sampler);
  EXPECT_EQ(source->script_runs(), 2);
}

TEST_F(Sampler, BatteryFieldsComeTogetherOrNotAtAll) {
  auto sampler = new_metrics_sampler(source, clock);
  auto values = sample_system_metrics(sampler);
  EXPECT_EQ(values.battery_percent, std::nullopt);
  EXPECT_EQ(values.battery_is_charging, std::nullopt);
  EXPECT_EQ(values.power_source, std::nullopt);

  source->change_model([](auto& model) {
    model.battery = platform::BatteryReading{1.02, platform::BatteryCondition::full};
  });
  values = sample_system_metrics(sampler);
  EXPECT_EQ(values.battery_percent, 100.0F);
  EXPECT_EQ(values.battery_is_charging, true);
  EXPECT_EQ(values.power_source, "AC Power");

  source->change_model([](auto& model) {
    model.battery = platform::BatteryReading{0.995, platform::BatteryCondition::discharging};
  });
  values = sample_system_metrics(sampler);
  EXPECT_NEAR(*values.battery_percent, 99.5F, 0.001F);
  EXPECT_EQ(values.power_source, "Battery");
}

}  // namespace
}  // namespace tessarix::media
