// The Linux clipboard is the stand-in: an X selection has to be served by a window that answers
// every paste, which a headless companion does not have; the text stays inside the process.
#include "platform/clipboard.h"
#include "platform/standin/standin_clipboard.h"

namespace tessarix::platform {

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<StandinClipboard>();
}

}  // namespace tessarix::platform
