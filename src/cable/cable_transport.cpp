// The cable transport's start over the program's own thread bodies. Kept apart from
// cable_threads.cpp so that what links start_cable_threads alone needs neither transport.
#include "cable/cable_transport.h"

#include "cable/android_transport.h"
#include "cable/ios_transport.h"

namespace tessarix::cable {

void start_cable_transport(const state::CompanionState& state,
                           boost::asio::any_io_executor main_runtime) {
  start_cable_threads(
      state, std::move(main_runtime),
      CableThreadBodies{.ios = run_ios_usb_thread, .android = run_android_usb_watcher});
}

}  // namespace tessarix::cable
