// The recording gamepad bus: keeps the recent steps asked of it in order (connect, plug-in, ready,
// report, unplug, disconnect; runtime::kRecentRecordsKept at most) and answers from a model a test
// can script (a failing connect, plug-in, readiness or report, and a readiness that waits until the
// test lets it go).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gamepad_bus.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

enum class GamepadBusStep : std::uint8_t {
  connected,
  plugged_in,
  ready,
  report,
  unplugged,
  disconnected,
};

struct RecordedBusStep {
  GamepadBusStep step = GamepadBusStep::connected;
  ControllerReport report{};      // for `report`
  ControllerIdentity identity{};  // for `plugged_in`
  friend bool operator==(const RecordedBusStep&, const RecordedBusStep&) = default;
};

class RecordingGamepadBus final : public GamepadBus {
 public:
  explicit RecordingGamepadBus(std::string description = "recording bus");

  std::expected<std::unique_ptr<GamepadBusConnection>, std::string> connect() override;
  std::string_view description() const override { return description_; }

  // The recent steps, oldest first; taking clears the record.
  std::vector<RecordedBusStep> take();
  std::vector<ControllerReport> take_reports();
  // Controllers plugged in and not unplugged.
  int plugged_in_count();

  // The model: each failure answers its text until it is cleared with none.
  void fail_connect(std::optional<std::string> error);
  void fail_plug_in(std::optional<std::string> error);
  void fail_ready(std::optional<std::string> error);
  void fail_reports(std::optional<std::string> error);
  // While held, wait_ready does not return until let go (a driver that never answers).
  void hold_ready(bool hold);

  // What the bus's connections and controllers share with it.
  struct Model {
    std::mutex mutex;
    std::condition_variable ready_released;
    runtime::RecentRecords<RecordedBusStep> steps;
    int plugged_in = 0;
    std::optional<std::string> connect_error;
    std::optional<std::string> plug_in_error;
    std::optional<std::string> ready_error;
    std::optional<std::string> report_error;
    bool hold_ready = false;
  };

 private:
  std::string description_;
  std::shared_ptr<Model> model_ = std::make_shared<Model>();
};

}  // namespace tessarix::platform
