// The process-wide gamepad bus slot.
#include "platform/gamepad_bus.h"

#include <mutex>
#include <utility>

namespace tessarix::platform {
namespace {

struct BusSlot {
  std::mutex mutex;
  std::shared_ptr<GamepadBus> bus;
};

BusSlot& slot() {
  static BusSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<GamepadBus> gamepad_bus() {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  if (!shared.bus) shared.bus = make_gamepad_bus();
  return shared.bus;
}

void set_gamepad_bus(std::shared_ptr<GamepadBus> bus) {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  shared.bus = std::move(bus);
}

}  // namespace tessarix::platform
