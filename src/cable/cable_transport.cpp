// The cable transport's start over the program's own thread bodies. Kept apart from
// cable_threads.cpp so that what links start_cable_threads alone needs neither transport.
#include "cable/cable_transport.h"

#include "cable/android_transport.h"
#include "cable/ios_transport.h"
#include "state/wiring.h"

namespace tessarix::cable {

void start_cable_transport(const state::CompanionState& state,
                           boost::asio::any_io_executor main_runtime) {
  // A wiring without a cable status is one that drives no cable (a test's own wiring).
  if (!state.wiring->cable_status) return;
  start_cable_threads(
      state, std::move(main_runtime),
      CableThreadBodies{.ios = run_ios_usb_thread, .android = run_android_usb_watcher});
}

}  // namespace tessarix::cable
