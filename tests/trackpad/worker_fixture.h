// A trackpad worker on a ManualClock over a recording injector, with a scriptable fallback
// pointer, stream-cursor answer and system-key hand-over, for the worker's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/recording_input_injector.h"
#include "runtime/clock.h"
#include "trackpad/trackpad_worker.h"

namespace tessarix::trackpad::testing {

inline const std::string kPhoneA(64, 'a');
inline const std::string kPhoneB(64, 'b');

// What reached the fallback pointer, as short words ("move 3 -1", "press left", "wheel-v -4").
struct FallbackScript {
  std::vector<std::string> calls;
  std::optional<std::string> failure;  // every call fails with it when set
};

class ScriptedFallback final : public FallbackPointer {
 public:
  explicit ScriptedFallback(std::shared_ptr<FallbackScript> script) : script_(std::move(script)) {}
  std::expected<void, std::string> move_by(std::int32_t dx, std::int32_t dy) override {
    return note("move " + std::to_string(dx) + " " + std::to_string(dy));
  }
  std::expected<void, std::string> set_button(TrackpadButton button, bool pressed) override {
    return note(std::string(pressed ? "press " : "release ") + name(button));
  }
  std::expected<void, std::string> click(TrackpadButton button) override {
    return note(std::string("click ") + name(button));
  }
  std::expected<void, std::string> scroll_horizontal(std::int32_t steps) override {
    return note("wheel-h " + std::to_string(steps));
  }
  std::expected<void, std::string> scroll_vertical(std::int32_t steps) override {
    return note("wheel-v " + std::to_string(steps));
  }

 private:
  static const char* name(TrackpadButton button) {
    return button == TrackpadButton::left ? "left" : "right";
  }
  std::expected<void, std::string> note(std::string call) {
    if (script_->failure) return std::unexpected(*script_->failure);
    script_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<FallbackScript> script_;
};

class WorkerTest : public ::testing::Test {
 protected:
  TrackpadWorkerEnvironment environment() {
    return TrackpadWorkerEnvironment{
        .clock = clock_,
        .injector = [injector = injector_] { return injector; },
        .open_fallback = [this]() -> std::expected<std::unique_ptr<FallbackPointer>, std::string> {
          if (fallback_refused_) return std::unexpected(*fallback_refused_);
          return std::make_unique<ScriptedFallback>(fallback_);
        },
        .forward_system_key = [this](std::string_view key) -> std::expected<void, std::string> {
          forwarded_.emplace_back(key);
          return {};
        },
        .place_stream_cursor = [this](platform::InputInjector&, std::string_view)
            -> std::expected<bool, std::string> { return stream_cursor_moves_; },
        .initial_scroll_signs = kNaturalScrolling,
    };
  }

  void handle(TrackpadEvent event, const std::string& token = kPhoneA) {
    auto outcome = worker_.handle(TrackpadEventCommand{token, std::move(event)});
    ASSERT_TRUE(outcome) << outcome.error();
  }

  // Runs `count` ticks 4 ms apart; the mouse inputs they sent, tick by tick.
  std::vector<std::vector<platform::MouseInputSpec>> ticks(int count) {
    std::vector<std::vector<platform::MouseInputSpec>> sent;
    for (int i = 0; i < count; ++i) {
      clock_->advance(kTrackpadTick);
      auto outcome = worker_.tick();
      EXPECT_TRUE(outcome) << outcome.error();
      sent.push_back(injector_->take_mouse_inputs());
    }
    return sent;
  }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  std::shared_ptr<FallbackScript> fallback_ = std::make_shared<FallbackScript>();
  std::optional<std::string> fallback_refused_;
  std::vector<std::string> forwarded_;
  bool stream_cursor_moves_ = false;
  TrackpadWorker worker_{environment()};
};

}  // namespace tessarix::trackpad::testing
