// Starting the cable transport's two threads, each detached for the life of the process.
#include <utility>

#include "cable/cable_transport.h"
#include "runtime/named_thread.h"

namespace tessarix::cable {

void start_cable_threads(const state::CompanionState& state,
                         boost::asio::any_io_executor main_runtime, CableThreadBodies bodies) {
  // A refused thread is dropped silently: the other platform's cables matter more than a line.
  if (auto ios = runtime::spawn_named_thread(
          std::string(kIosThreadName),
          [state, body = std::move(bodies.ios)]() mutable { body(std::move(state)); })) {
    ios->detach();
  }
  if (auto android = runtime::spawn_named_thread(std::string(kAndroidThreadName),
                                                 [state, main_runtime = std::move(main_runtime),
                                                  body = std::move(bodies.android)]() mutable {
                                                   body(std::move(state), std::move(main_runtime));
                                                 })) {
    android->detach();
  }
}

}  // namespace tessarix::cable
