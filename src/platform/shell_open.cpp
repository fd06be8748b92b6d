// The process-wide opener slot.
#include "platform/shell_open.h"

#include <mutex>
#include <utility>

namespace tessarix::platform {
namespace {

struct OpenerSlot {
  std::mutex mutex;
  std::shared_ptr<ShellOpener> opener;
};

OpenerSlot& slot() {
  static OpenerSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<ShellOpener> shell_opener() {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  if (!shared.opener) shared.opener = make_shell_opener();
  return shared.opener;
}

void set_shell_opener(std::shared_ptr<ShellOpener> opener) {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  shared.opener = std::move(opener);
}

}  // namespace tessarix::platform
