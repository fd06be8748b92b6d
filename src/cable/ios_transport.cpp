// The iOS transport as the program runs it: the thread's own runtime, the watcher over the
// configured usbmuxd socket, the cable status as the recorder and the frame reader, writer and
// cable session as what every connected cable runs.
#include "cable/ios_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "cable/cable_session.h"
#include "cable/cable_status.h"
#include "cable/cable_stream.h"
#include "cable/ios_watcher.h"
#include "runtime/log.h"
#include "state/wiring.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;

// A process without a cable status (no wiring for it) records nothing.
class CableStatusRecorder final : public IosStatusRecorder {
 public:
  explicit CableStatusRecorder(std::shared_ptr<CableStatus> status) : status_(std::move(status)) {}

  void service_timed_out() override {
    if (status_) status_->apple_usb_service_timeout_error();
  }
  void device_check_timed_out() override {
    if (status_) status_->apple_usb_device_timeout_error();
  }
  void devices_listed(unsigned count) override {
    if (status_) status_->note_ios_devices_listed(count);
  }
  void backend_error(std::string_view error) override {
    if (status_) status_->note_ios_backend_error(error);
  }
  void list_error(std::string_view error) override {
    if (status_) status_->note_ios_list_error(error);
  }
  void cable_error(std::string_view error) override {
    if (status_) status_->note_ios_cable_error(error);
  }

 private:
  std::shared_ptr<CableStatus> status_;
};

IosCableParts ios_cable_parts(const state::CompanionState& state) {
  return IosCableParts{
      .read = [](CableStream& stream,
                 CableSender inbound) { return read_usb_frames(stream, std::move(inbound)); },
      .write = [](CableReceiver send_queue,
                  CableStream& stream) { return write_usb_frames(std::move(send_queue), stream); },
      .session =
          [state](CableReceiver inbound, CableSender send_queue) {
            return run_cable_session(state, std::move(inbound), std::move(send_queue), "ios");
          },
  };
}

IosWatcher ios_watcher_for(const state::CompanionState& state) {
  IosWatcher watcher;
  watcher.usbmuxd_socket = usbmuxd_socket_path();
  watcher.status = std::make_shared<CableStatusRecorder>(
      state.wiring ? state.wiring->cable_status : std::shared_ptr<CableStatus>());
  watcher.run_cable = [parts = ios_cable_parts(state)](CableStream stream, const IosDevice&) {
    return run_ios_cable_parts(std::move(stream), parts);
  };
  return watcher;
}

}  // namespace

void run_ios_usb_thread(state::CompanionState state) {
  // Every iOS cable shares this one thread: its runtime is single-threaded, which the cable
  // channels' waits also need.
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& error) {
    runtime::log_linef("[tessarix-usb] Could not start iOS USB runtime: {}", error.what());
    return;
  }
  asio::co_spawn(*io, watch_ios_devices(ios_watcher_for(state)), asio::detached);
  io->run();
}

}  // namespace tessarix::cable
