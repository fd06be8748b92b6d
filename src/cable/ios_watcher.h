// The iOS watcher and the life of one iOS cable, apart from what they drive: what a cable runs
// once it is connected (the frame reader, writer and session) and where the watcher's findings
// are recorded (the cable status) come in from the transport (ios_transport.cpp), so that they
// can be driven here with stand-ins. Everything runs on the iOS thread's single-threaded runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "cable/cable_channel.h"
#include "cable/cable_stream.h"
#include "cable/usbmuxd_client.h"
#include "runtime/named_lock.h"

namespace tessarix::cable {

inline constexpr std::string_view kIosConnectTimeout =
    "Apple USB connection timed out; unlock the device and open Tessarix.";

struct IosWatchTimings {
  std::chrono::milliseconds service_check{3000};  // reaching usbmuxd
  std::chrono::milliseconds device_check{3000};   // its device list
  std::chrono::milliseconds connect{6000};        // the whole Connect, connection included
  std::chrono::milliseconds between_passes{2000};
};

// The serial numbers of the devices whose cable is running: at most one cable per device.
class IosActiveDevices {
 public:
  // False when the serial number was there already.
  bool insert(const std::string& serial_number);
  void remove(const std::string& serial_number);
  bool contains(const std::string& serial_number);

 private:
  runtime::NamedLock<std::set<std::string>> serials_{"USB device"};
};

// Where the watcher and the cables record what they found (the cable status's iOS operations).
class IosStatusRecorder {
 public:
  virtual ~IosStatusRecorder() = default;
  virtual void service_timed_out() = 0;
  virtual void device_check_timed_out() = 0;
  virtual void devices_listed(unsigned count) = 0;
  virtual void backend_error(std::string_view error) = 0;
  virtual void list_error(std::string_view error) = 0;
  virtual void cable_error(std::string_view error) = 0;
};

// Runs one connected cable to its end: success, or the error text the cable ended with.
using IosCableRunner = std::function<boost::asio::awaitable<std::expected<void, std::string>>(
    CableStream stream, const IosDevice& device)>;

struct IosWatcher {
  std::string usbmuxd_socket;
  IosWatchTimings timings;
  std::shared_ptr<IosStatusRecorder> status;
  IosCableRunner run_cable;
  std::shared_ptr<IosActiveDevices> active = std::make_shared<IosActiveDevices>();
};

// One pass of the watcher: poll usbmuxd, record the outcome and start a cable (a new coroutine
// on the current executor) for every USB-attached device that has none.
boost::asio::awaitable<void> watch_ios_devices_once(IosWatcher watcher);
// Passes for ever, `between_passes` apart.
boost::asio::awaitable<void> watch_ios_devices(IosWatcher watcher);
// One device's cable, from the Connect to its end; the device leaves the active set when this
// ends, however it ends.
boost::asio::awaitable<void> open_ios_cable(IosDevice device, IosWatcher watcher);

// The three parts of a running cable. In the program: read_usb_frames, write_usb_frames and
// run_cable_session with the platform "ios".
using CableTaskResult = std::expected<void, boost::system::error_code>;
struct IosCableParts {
  std::function<boost::asio::awaitable<CableTaskResult>(CableStream&, CableSender inbound)> read;
  std::function<boost::asio::awaitable<CableTaskResult>(CableReceiver send_queue, CableStream&)>
      write;
  std::function<boost::asio::awaitable<void>(CableReceiver inbound, CableSender send_queue)>
      session;
};

// How long the writer may go on writing what a session queued before it ended the cable (its
// last message, such as "device.revoked"); then it is stopped where it stands.
inline constexpr std::chrono::milliseconds kFinalCableWriteLimit{1000};

// Runs the three over `stream` until the first ends, then stops the others and waits for them;
// when the session ends first, the writer is stopped only once it has written what it was given
// or `final_write_limit` has passed. The cable's outcome is that of the first: the session's is
// success, the reader's or writer's its own result.
boost::asio::awaitable<std::expected<void, std::string>> run_ios_cable_parts(
    CableStream stream, IosCableParts parts,
    std::chrono::milliseconds final_write_limit = kFinalCableWriteLimit);

}  // namespace tessarix::cable
