// The start of the cable transport: its two long-lived threads, "Tessarix-iOS-USB" (usbmuxd) and
// "Tessarix-Android-USB" (the accessory watcher), started once by the companion server's start.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <string_view>

#include "state/companion_state.h"

namespace tessarix::cable {

inline constexpr std::string_view kIosThreadName = "Tessarix-iOS-USB";
inline constexpr std::string_view kAndroidThreadName = "Tessarix-Android-USB";

// What the two threads run: the program's are run_ios_usb_thread and run_android_usb_watcher.
struct CableThreadBodies {
  std::function<void(state::CompanionState state)> ios;
  std::function<void(state::CompanionState state, boost::asio::any_io_executor main_runtime)>
      android;
};

// Starts both detached threads and returns at once. A thread the system refuses is left out
// without a word: the other platform still starts.
void start_cable_threads(const state::CompanionState& state,
                         boost::asio::any_io_executor main_runtime, CableThreadBodies bodies);

// The server start's step: start_cable_threads with the program's two bodies, when the wiring
// has a cable status (the program's does; a test's own wiring drives no cable unless it gives
// one). `main_runtime` is the server's multi-threaded runtime, where the Android cables'
// sessions run.
void start_cable_transport(const state::CompanionState& state,
                           boost::asio::any_io_executor main_runtime);

}  // namespace tessarix::cable
