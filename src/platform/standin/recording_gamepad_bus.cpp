// The recording gamepad bus's model, its connections and its controllers.
#include "platform/standin/recording_gamepad_bus.h"

#include <utility>

namespace tessarix::platform {
namespace {

using Model = RecordingGamepadBus::Model;

void record(Model& model, RecordedBusStep step) {
  std::lock_guard lock(model.mutex);
  model.steps.push_back(step);
}

class RecordingController final : public PluggedController {
 public:
  explicit RecordingController(std::shared_ptr<Model> model) : model_(std::move(model)) {}
  ~RecordingController() override { unplug(); }

  std::expected<void, std::string> wait_ready() override {
    std::unique_lock lock(model_->mutex);
    model_->ready_released.wait(lock, [&] { return !model_->hold_ready; });
    if (model_->ready_error) return std::unexpected(*model_->ready_error);
    model_->steps.push_back({.step = GamepadBusStep::ready});
    return {};
  }

  std::expected<void, std::string> send_report(const ControllerReport& report) override {
    std::lock_guard lock(model_->mutex);
    if (model_->report_error) return std::unexpected(*model_->report_error);
    model_->steps.push_back({.step = GamepadBusStep::report, .report = report});
    return {};
  }

  void unplug() override {
    if (!plugged_) return;
    plugged_ = false;
    std::lock_guard lock(model_->mutex);
    --model_->plugged_in;
    model_->steps.push_back({.step = GamepadBusStep::unplugged});
  }

 private:
  std::shared_ptr<Model> model_;
  bool plugged_ = true;
};

class RecordingConnection final : public GamepadBusConnection {
 public:
  explicit RecordingConnection(std::shared_ptr<Model> model) : model_(std::move(model)) {}
  ~RecordingConnection() override { record(*model_, {.step = GamepadBusStep::disconnected}); }

  std::expected<std::unique_ptr<PluggedController>, std::string> plug_in(
      ControllerIdentity identity) override {
    {
      std::lock_guard lock(model_->mutex);
      if (model_->plug_in_error) return std::unexpected(*model_->plug_in_error);
      ++model_->plugged_in;
      model_->steps.push_back({.step = GamepadBusStep::plugged_in, .identity = identity});
    }
    return std::make_unique<RecordingController>(model_);
  }

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace

RecordingGamepadBus::RecordingGamepadBus(std::string description)
    : description_(std::move(description)) {}

std::expected<std::unique_ptr<GamepadBusConnection>, std::string> RecordingGamepadBus::connect() {
  {
    std::lock_guard lock(model_->mutex);
    if (model_->connect_error) return std::unexpected(*model_->connect_error);
    model_->steps.push_back({.step = GamepadBusStep::connected});
  }
  return std::make_unique<RecordingConnection>(model_);
}

std::vector<RecordedBusStep> RecordingGamepadBus::take() {
  std::lock_guard lock(model_->mutex);
  return model_->steps.take();
}

std::vector<ControllerReport> RecordingGamepadBus::take_reports() {
  std::vector<ControllerReport> reports;
  for (const auto& step : take()) {
    if (step.step == GamepadBusStep::report) reports.push_back(step.report);
  }
  return reports;
}

int RecordingGamepadBus::plugged_in_count() {
  std::lock_guard lock(model_->mutex);
  return model_->plugged_in;
}

void RecordingGamepadBus::fail_connect(std::optional<std::string> error) {
  std::lock_guard lock(model_->mutex);
  model_->connect_error = std::move(error);
}

void RecordingGamepadBus::fail_plug_in(std::optional<std::string> error) {
  std::lock_guard lock(model_->mutex);
  model_->plug_in_error = std::move(error);
}

void RecordingGamepadBus::fail_ready(std::optional<std::string> error) {
  std::lock_guard lock(model_->mutex);
  model_->ready_error = std::move(error);
}

void RecordingGamepadBus::fail_reports(std::optional<std::string> error) {
  std::lock_guard lock(model_->mutex);
  model_->report_error = std::move(error);
}

void RecordingGamepadBus::hold_ready(bool hold) {
  {
    std::lock_guard lock(model_->mutex);
    model_->hold_ready = hold;
  }
  model_->ready_released.notify_all();
}

}  // namespace tessarix::platform
