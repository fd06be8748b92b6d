// The scripted adapters and outputs: each request recorded, then answered from the model.
#include "platform/standin/scripted_desktop_duplicator.h"

#include <algorithm>
#include <utility>

namespace tessarix::platform {
namespace {

using DuplicatorShared = ScriptedDesktopDuplicator::Shared;

class ScriptedDuplication final : public DesktopDuplication {
 public:
  ScriptedDuplication(std::shared_ptr<DuplicatorShared> shared, ScriptedDuplicationOutput output)
      : held_(std::move(shared)), output_(std::move(output)) {}
  DuplicationMode mode() const override { return output_.mode; }
  std::expected<void, DuplicationFailure> create_staging(std::uint32_t width,
                                                         std::uint32_t height) override {
    held_.shared().record("staging " + std::to_string(width) + "x" + std::to_string(height));
    if (output_.staging_failure) return std::unexpected(*output_.staging_failure);
    has_staging_ = true;
    return {};
  }
  Acquisition acquire(std::chrono::milliseconds, std::span<std::uint8_t> bgra) override {
    held_.shared().record("acquire");
    if (!has_staging_)
      return {.kind = Acquisition::Kind::frame,
              .accumulated = 0,
              .error = "no staging texture",
              .failed = true};
    std::lock_guard lock(held_.shared().mutex);
    auto& script = held_.shared().model.acquisitions;
    if (script.empty()) return {};
    Acquisition next = std::move(script.front());
    script.pop_front();
    if (next.kind == Acquisition::Kind::frame && !next.failed) {
      std::fill(bgra.begin(), bgra.end(), std::uint8_t{0x42});
    }
    return next;
  }

 private:
  HeldCount<DuplicatorShared> held_;
  ScriptedDuplicationOutput output_;
  bool has_staging_ = false;
};

class ScriptedDevice final : public DuplicationDevice {
 public:
  ScriptedDevice(std::shared_ptr<DuplicatorShared> shared, ScriptedGraphicsAdapter adapter,
                 std::uint32_t index)
      : held_(std::move(shared)), adapter_(std::move(adapter)), index_(index) {}
  std::expected<std::unique_ptr<DesktopDuplication>, DuplicationFailure> duplicate(
      std::uint32_t output) override {
    held_.shared().record("duplicate " + std::to_string(index_) + "." + std::to_string(output));
    if (output >= adapter_.outputs.size()) {
      return std::unexpected(
          DuplicationFailure{DuplicationFailure::Kind::refused, "no such output"});
    }
    const ScriptedDuplicationOutput& scripted = adapter_.outputs[output];
    if (scripted.duplicate_failure) return std::unexpected(*scripted.duplicate_failure);
    return std::make_unique<ScriptedDuplication>(held_.handle(), scripted);
  }

 private:
  HeldCount<DuplicatorShared> held_;
  ScriptedGraphicsAdapter adapter_;
  std::uint32_t index_;
};

class ScriptedOutputs final : public GraphicsOutputs {
 public:
  explicit ScriptedOutputs(std::shared_ptr<DuplicatorShared> shared) : held_(std::move(shared)) {
    std::lock_guard lock(held_.shared().mutex);
    adapters_ = held_.shared().model.adapters;
  }
  bool has_adapter(std::uint32_t adapter) override { return adapter < adapters_.size(); }
  std::expected<std::optional<std::string>, std::string> output_name(
      std::uint32_t adapter, std::uint32_t output) override {
    held_.shared().record("output " + std::to_string(adapter) + "." + std::to_string(output));
    if (adapter >= adapters_.size() || output >= adapters_[adapter].outputs.size()) {
      return std::optional<std::string>();
    }
    const ScriptedDuplicationOutput& scripted = adapters_[adapter].outputs[output];
    if (scripted.description_error) return std::unexpected(*scripted.description_error);
    return std::optional(scripted.name);
  }
  std::expected<std::unique_ptr<DuplicationDevice>, DuplicationFailure> open_device(
      std::uint32_t adapter) override {
    held_.shared().record("device " + std::to_string(adapter));
    if (adapter >= adapters_.size()) {
      return std::unexpected(
          DuplicationFailure{DuplicationFailure::Kind::refused, "no such adapter"});
    }
    if (adapters_[adapter].device_failure)
      return std::unexpected(*adapters_[adapter].device_failure);
    return std::make_unique<ScriptedDevice>(held_.handle(), adapters_[adapter], adapter);
  }

 private:
  HeldCount<DuplicatorShared> held_;
  std::vector<ScriptedGraphicsAdapter> adapters_;
};

}  // namespace

ScriptedDesktopDuplicator::ScriptedDesktopDuplicator(ScriptedDuplicationModel model) {
  shared_->model = std::move(model);
}

std::expected<std::unique_ptr<GraphicsOutputs>, std::string>
ScriptedDesktopDuplicator::enumerate() {
  shared_->record("enumerate");
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->model.enumeration_error) return std::unexpected(*shared_->model.enumeration_error);
  }
  return std::make_unique<ScriptedOutputs>(shared_);
}

std::vector<std::string> ScriptedDesktopDuplicator::requests() const {
  return shared_->recorded();
}

int ScriptedDesktopDuplicator::held_objects() const {
  return shared_->held_now();
}

}  // namespace tessarix::platform
