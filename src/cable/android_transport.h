// Android phones on the cable, in accessory mode: the watcher thread "Tessarix-Android-USB" that
// asks candidates to switch and gives every accessory-mode device its own accessory thread, which
// runs the cable's session on the main runtime.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "state/companion_state.h"

namespace tessarix::cable {

// Body of the thread "Tessarix-Android-USB"; never returns. `main_runtime` is where the cable
// sessions run (each on a strand of its own).
void run_android_usb_watcher(state::CompanionState state,
                             boost::asio::any_io_executor main_runtime);

// The one-shot switch of every connected candidate, for the set-up runs.
void request_accessory_mode_on_connected_devices(state::CompanionState state);

}  // namespace tessarix::cable
