// The process-wide clipboard slot.
#include "platform/clipboard.h"

#include <mutex>
#include <utility>

namespace tessarix::platform {
namespace {

struct ClipboardSlot {
  std::mutex mutex;
  std::shared_ptr<Clipboard> clipboard;
};

ClipboardSlot& slot() {
  static ClipboardSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<Clipboard> system_clipboard() {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  if (!shared.clipboard) shared.clipboard = make_clipboard();
  return shared.clipboard;
}

void set_system_clipboard(std::shared_ptr<Clipboard> clipboard) {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  shared.clipboard = std::move(clipboard);
}

}  // namespace tessarix::platform
