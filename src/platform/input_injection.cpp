// The process-wide injector slot.
#include "platform/input_injection.h"

#include <utility>

namespace tessarix::platform {
namespace {

struct InjectorSlot {
  std::mutex mutex;
  std::shared_ptr<InputInjector> injector;
};

InjectorSlot& slot() {
  static InjectorSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<InputInjector> input_injector() {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  if (!shared.injector) shared.injector = make_input_injector();
  return shared.injector;
}

void set_input_injector(std::shared_ptr<InputInjector> injector) {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  shared.injector = std::move(injector);
}

}  // namespace tessarix::platform
