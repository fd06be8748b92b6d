// iPhones and iPads on the cable, through usbmuxd: the thread "Tessarix-iOS-USB" with its own
// single-threaded runtime, the device watcher and one cable per USB-attached device.
#pragma once

#include "state/companion_state.h"

namespace tessarix::cable {

// Body of the thread "Tessarix-iOS-USB"; returns only when its runtime cannot be built.
void run_ios_usb_thread(state::CompanionState state);

}  // namespace tessarix::cable
