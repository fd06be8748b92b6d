// The Android cable's real parts: the cable session on a strand of the main runtime, the frame
// reader and writer over the bulk endpoints, and the process's cable status. Kept apart from the
// accessory and watcher rules so that their tests link without the session and frame code.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <utility>

#include "cable/android_accessory.h"
#include "cable/android_transport.h"
#include "cable/android_watcher.h"
#include "cable/cable_session.h"
#include "cable/cable_status.h"
#include "runtime/log.h"
#include "state/wiring.h"

namespace tessarix::cable {

AndroidCableParts android_cable_parts(const state::CompanionState& state) {
  AndroidCableParts parts;
  parts.start_session = [](state::CompanionState session_state, CableReceiver inbound,
                           CableSender outbound, boost::asio::any_io_executor runtime) {
    // The channel waits need a strand: the main runtime runs on several threads.
    boost::asio::co_spawn(boost::asio::make_strand(runtime),
                          run_cable_session(std::move(session_state), std::move(inbound),
                                            std::move(outbound), "android"),
                          boost::asio::detached);
  };
  parts.read_frames = [](BulkPipe& pipe, std::uint8_t in_endpoint, CableSender& inbound,
                         const WriterFinished& writer) {
    return read_android_usb_frames(pipe, in_endpoint, inbound, writer);
  };
  parts.write_frames = [](CableReceiver& send_queue, BulkPipe& pipe, std::uint8_t out_endpoint) {
    return write_android_usb_frames(send_queue, pipe, out_endpoint);
  };
  if (state.wiring && state.wiring->cable_status) {
    parts.note_error = [status = state.wiring->cable_status](std::string_view error) {
      status->note_android_cable_error(error);
    };
  }
  return parts;
}

void run_android_usb_watcher(state::CompanionState state,
                             boost::asio::any_io_executor main_runtime) {
  if (!state.wiring || !state.wiring->platform.usb_bus) {
    runtime::log_line("[tessarix-usb] Android USB watcher has no USB bus");
    return;
  }
  auto bus = state.wiring->platform.usb_bus;
  auto parts = android_cable_parts(state);
  AndroidWatcherOptions options;
  options.second_screen_session_count = state.wiring->second_screen_sessions;
  AndroidUsbWatcher watcher(std::move(state), std::move(main_runtime), std::move(bus),
                            std::move(parts), std::move(options));
  while (true) {
    watcher.run_pass();
    watcher.wait_for_next_pass();
  }
}

}  // namespace tessarix::cable
