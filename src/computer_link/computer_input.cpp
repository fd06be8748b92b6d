// The checks and injection of a linked computer's input, the pointer worker and the monitors
// cache.
#include "computer_link/computer_input.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "records/record.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "runtime/saturating.h"

namespace tessarix::computer_link {

struct ComputerInput::PointerQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::condition_variable idle;
  std::deque<records::JsonValue> messages;
  bool busy = false;  // the worker is injecting a message it took
  bool closed = false;
  std::once_flag started;
  // Last: destroying it joins the worker while the rest is still there.
  std::jthread worker;
};

namespace {

constexpr double kAbsoluteInputRange = 65535;
constexpr std::uint32_t kAbsoluteMoveFlags =
    platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;

using runtime::saturating_round;

// Both checks are false for NaN.
bool is_unit_coordinate(double value) {
  return value >= 0 && value <= 1;
}

bool is_bounded_scroll(double value) {
  return std::abs(value) <= kMaxScrollDelta;
}

std::string injection_failure(const platform::InjectionResult& result) {
  return result.error.empty() ? std::string("the desktop refused the input") : result.error;
}

}  // namespace

std::expected<records::Input, std::string> deserialize_input(const records::JsonValue& value) {
  auto input = records::read_json_value<records::Input>(value);
  if (!input) return std::unexpected(input.error().to_string());
  return *std::move(input);
}

// ---- monitors -----------------------------------------------------------------------------------

records::DisplayTopology topology_of_desktop(platform::DesktopBounds bounds) {
  const std::int32_t width = std::max(bounds.width, 1);
  const std::int32_t height = std::max(bounds.height, 1);
  records::DisplayMonitor monitor{1,
                                  "external",
                                  true,
                                  0,
                                  0,
                                  static_cast<double>(width),
                                  static_cast<double>(height),
                                  static_cast<std::uint64_t>(width),
                                  static_cast<std::uint64_t>(height)};
  return {static_cast<double>(width), static_cast<double>(height), {std::move(monitor)}, false};
}

InputTopologyCache::InputTopologyCache(TopologySource source, std::shared_ptr<runtime::Clock> clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

records::DisplayTopology InputTopologyCache::cached_input_topology() {
  auto slot = slot_.lock();
  if (*slot && clock_->steady_now() - (*slot)->refreshed < kInputTopologyLifetime) {
    return (*slot)->topology;
  }
  auto topology = source_();
  // Read after the enumeration: a slow one must not shorten the life of its own result.
  *slot = Cached{clock_->steady_now(), topology};
  return topology;
}

std::int32_t absolute_input_coordinate(double normalised) {
  const double from_zero = std::max(normalised, 0.0);  // NaN stays NaN, and becomes 0 below
  if (from_zero > 1) return static_cast<std::int32_t>(kAbsoluteInputRange);
  return saturating_round(from_zero * kAbsoluteInputRange);
}

// ---- injection ----------------------------------------------------------------------------------

ComputerInput::ComputerInput(ComputerInputOptions options)
    : injector_(std::move(options.injector)),
      keyboard_(std::move(options.keyboard)),
      topology_(
          options.topology ? std::move(options.topology) : TopologySource([injector = injector_] {
            return topology_of_desktop(injector->desktop_bounds());
          }),
          options.clock ? options.clock : runtime::system_clock()),
      queue_(std::make_unique<PointerQueue>()) {}

ComputerInput::~ComputerInput() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->arrived.notify_all();
  queue_->idle.notify_all();
}

bool ComputerInput::offer_to_pointer_worker(const records::JsonValue& message) {
  PointerQueue& queue = *queue_;
  std::call_once(queue.started, [&] {
    auto worker =
        runtime::spawn_named_thread("tessarix-computer-pointer", [this] { run_pointer_worker(); });
    if (!worker) runtime::stop_program(kPointerWorkerStartFailure);
    queue.worker = std::move(*worker);
  });
  {
    std::lock_guard lock(queue.mutex);
    if (queue.closed || queue.messages.size() >= kComputerPointerQueueCapacity) return false;
    queue.messages.push_back(message);
  }
  queue.arrived.notify_one();
  return true;
}

void ComputerInput::run_pointer_worker() {
  PointerQueue& queue = *queue_;
  for (;;) {
    records::JsonValue message;
    {
      std::unique_lock lock(queue.mutex);
      queue.arrived.wait(lock, [&] { return queue.closed || !queue.messages.empty(); });
      if (queue.closed) return;
      message = std::move(queue.messages.front());
      queue.messages.pop_front();
      queue.busy = true;
    }
    // Only checked messages are queued; one that does not read back is dropped all the same.
    if (auto input = deserialize_input(message)) {
      std::visit(
          [&](const auto& read) {
            using Read = std::decay_t<decltype(read)>;
            if constexpr (std::is_same_v<Read, records::ButtonInput>) {
              inject_button(read);
            } else if constexpr (std::is_same_v<Read, records::ScrollInput>) {
              inject_scroll(read);
            } else if constexpr (std::is_same_v<Read, records::PointerInput>) {
              inject_worker_pointer(read);
            }
            // Keys never travel this way.
          },
          *input);
    }
    {
      std::lock_guard lock(queue.mutex);
      queue.busy = false;
    }
    queue.idle.notify_all();
  }
}

void ComputerInput::inject_button(const records::ButtonInput& button) {
  const bool right = button.button != "left";
  std::uint32_t flags = 0;
  if (right) {
    flags = button.down ? platform::kMouseRightDown : platform::kMouseRightUp;
  } else {
    flags = button.down ? platform::kMouseLeftDown : platform::kMouseLeftUp;
  }
  const platform::MouseInputSpec input{0, 0, 0, flags};
  const auto result = injector_->send_mouse_inputs(std::span(&input, 1));
  if (result.accepted != 1) {
    runtime::log(std::string(kPointerInjectionFailed) +
                 runtime::log_escaped(injection_failure(result)));
  }
}

void ComputerInput::inject_scroll(const records::ScrollInput& scroll) {
  if (!is_bounded_scroll(scroll.dx) || !is_bounded_scroll(scroll.dy)) return;
  vertical_rest_ += scroll.dy / kScrollPixelsPerNotch;
  horizontal_rest_ += scroll.dx / kScrollPixelsPerNotch;
  const double vertical = std::trunc(vertical_rest_);
  const double horizontal = std::trunc(horizontal_rest_);
  vertical_rest_ -= vertical;
  horizontal_rest_ -= horizontal;
  // A positive vertical delta scrolls down, toward the user, which the wheel counts as backward;
  // a positive horizontal one scrolls right, which it counts as forward.
  const auto vertical_units = static_cast<std::int32_t>(-vertical) * platform::kWheelDelta;
  const auto horizontal_units = static_cast<std::int32_t>(horizontal) * platform::kWheelDelta;
  std::vector<platform::MouseInputSpec> inputs;
  const auto add = [&](std::int32_t units, std::uint32_t flag) {
    if (units == 0) return;
    inputs.push_back({0, 0, static_cast<std::uint32_t>(units), flag});
  };
  add(vertical_units, platform::kMouseWheel);
  add(horizontal_units, platform::kMouseHorizontalWheel);
  if (inputs.empty()) return;
  const auto result = injector_->send_mouse_inputs(inputs);
  if (result.accepted != inputs.size()) {
    runtime::log(std::string(kPointerInjectionFailed) +
                 runtime::log_escaped(injection_failure(result)));
  }
}

void ComputerInput::inject_worker_pointer(const records::PointerInput& pointer) {
  if (!is_unit_coordinate(pointer.x) || !is_unit_coordinate(pointer.y)) return;
  const platform::DesktopBounds desktop = injector_->desktop_bounds();
  const std::int32_t x = saturating_round(pointer.x * (std::max(desktop.width, 1) - 1));
  const std::int32_t y = saturating_round(pointer.y * (std::max(desktop.height, 1) - 1));
  if (!injector_->set_cursor_position({desktop.left + x, desktop.top + y})) {
    runtime::log(std::string(kPointerInjectionFailed) + "the desktop refused the cursor position");
  }
}

std::expected<void, std::string> inject_computer_input(ComputerInput& input,
                                                       const records::JsonValue& message) {
  auto read = deserialize_input(message);
  if (!read) return std::unexpected(std::string(kInvalidComputerInput) + read.error());
  const auto to_pointer_worker = [&]() -> std::expected<void, std::string> {
    if (!input.offer_to_pointer_worker(message)) {
      return std::unexpected(std::string(kComputerPointerBusy));
    }
    return {};
  };
  return std::visit(
      [&](const auto& record) -> std::expected<void, std::string> {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, records::PointerInput>) {
          if (!is_unit_coordinate(record.x) || !is_unit_coordinate(record.y)) {
            return std::unexpected(std::string(kInvalidPointerCoordinates));
          }
          return position_local_pointer(input, record.x, record.y);
        } else if constexpr (std::is_same_v<Record, records::ButtonInput>) {
          if (record.button != "left" && record.button != "right") {
            return std::unexpected(std::string(kInvalidButton));
          }
          return to_pointer_worker();
        } else if constexpr (std::is_same_v<Record, records::ScrollInput>) {
          if (!is_bounded_scroll(record.dx) || !is_bounded_scroll(record.dy)) {
            return std::unexpected(std::string(kInvalidScrollDelta));
          }
          return to_pointer_worker();
        } else {
          if (record.keycode > kMaxComputerKeycode) {
            return std::unexpected(std::string(kInvalidComputerKeycode));
          }
          if (!input.keyboard_) return std::unexpected(std::string(kComputerKeyboardUnavailable));
          const records::JsonObject keyboard_event{
              {"event", records::JsonValue(record.down ? "key_down" : "key_up")},
              {"key", records::JsonValue(record.key)}};
          return input.keyboard_(keyboard_event);
        }
      },
      *read);
}

std::expected<void, std::string> position_local_pointer(ComputerInput& input, double x, double y) {
  const records::DisplayTopology topology = input.topology_.cached_input_topology();
  // A point in a gap between monitors lands on the nearest edge of the nearest one.
  const NormalisedPoint snapped = clamp_to_nearest_monitor(topology, x, y, 0);
  const platform::MouseInputSpec move{absolute_input_coordinate(snapped.x),
                                      absolute_input_coordinate(snapped.y), 0, kAbsoluteMoveFlags};
  const auto result = input.injector_->send_mouse_inputs(std::span(&move, 1));
  if (result.accepted != 1) {
    return std::unexpected(std::string(kCouldNotPositionPointer) + injection_failure(result));
  }
  return {};
}

void drain_computer_pointer_worker(ComputerInput& input) {
  ComputerInput::PointerQueue& queue = *input.queue_;
  std::unique_lock lock(queue.mutex);
  queue.idle.wait(lock, [&] { return queue.closed || (queue.messages.empty() && !queue.busy); });
}

}  // namespace tessarix::computer_link
