// The iOS watcher's passes, one cable's life and the race of its reader, writer and session, on
// the single-threaded runtime of the iOS thread.
#include "cable/ios_watcher.h"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/log.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;

// The operation's result, or none when `limit` passed first (the operation is then cancelled
// and awaited).
template <typename T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit,
                                         asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// Takes the device out of the active set when its cable ends, by any path.
class ActiveEntry {
 public:
  ActiveEntry(std::shared_ptr<IosActiveDevices> active, std::string serial_number)
      : active_(std::move(active)), serial_number_(std::move(serial_number)) {}
  ActiveEntry(const ActiveEntry&) = delete;
  ActiveEntry& operator=(const ActiveEntry&) = delete;
  ~ActiveEntry() { active_->remove(serial_number_); }

 private:
  std::shared_ptr<IosActiveDevices> active_;
  std::string serial_number_;
};

std::string failed_task_text(const std::exception_ptr& failure, std::string_view task) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return fmt::format("iOS cable {} task failed: {}", task, error.what());
  } catch (...) {
    return fmt::format("iOS cable {} task failed", task);
  }
}

std::expected<void, std::string> task_outcome(const std::exception_ptr& failure,
                                              const CableTaskResult& result,
                                              std::string_view task) {
  if (failure) return std::unexpected(failed_task_text(failure, task));
  if (!result) return std::unexpected(result.error().message());
  return {};
}

asio::awaitable<std::expected<void, std::string>> connect_and_run(const IosDevice& device,
                                                                  const IosWatcher& watcher) {
  auto connected = co_await within(watcher.timings.connect,
                                   usbmuxd_connect(watcher.usbmuxd_socket, device.device_id));
  if (!connected) co_return std::unexpected(std::string(kIosConnectTimeout));
  if (!*connected) co_return std::unexpected(std::move(connected->error().text));
  runtime::log_linef("[tessarix-usb] iOS cable transport opened: {}", device.serial_number);
  co_return co_await watcher.run_cable(std::move(**connected), device);
}

}  // namespace

bool IosActiveDevices::insert(const std::string& serial_number) {
  return serials_.lock()->insert(serial_number).second;
}

void IosActiveDevices::remove(const std::string& serial_number) {
  serials_.lock()->erase(serial_number);
}

bool IosActiveDevices::contains(const std::string& serial_number) {
  return serials_.lock()->contains(serial_number);
}

asio::awaitable<void> watch_ios_devices_once(IosWatcher watcher) {
  auto opened =
      co_await within(watcher.timings.service_check, open_usbmuxd(watcher.usbmuxd_socket));
  if (!opened) {
    watcher.status->service_timed_out();
    co_return;
  }
  if (!*opened) {
    watcher.status->backend_error(opened->error().text);
    co_return;
  }
  CableStream connection = std::move(**opened);

  auto listed = co_await within(watcher.timings.device_check, usbmuxd_list_devices(connection));
  if (!listed) {
    watcher.status->device_check_timed_out();
    co_return;
  }
  if (!*listed) {
    watcher.status->list_error(listed->error().text);
    co_return;
  }
  // A device usbmuxd reaches over the network only has no cable to carry a session.
  std::vector<IosDevice> attached;
  for (auto& device : **listed) {
    if (device.connection == IosConnectionType::usb) attached.push_back(std::move(device));
  }
  watcher.status->devices_listed(static_cast<unsigned>(attached.size()));

  auto executor = co_await asio::this_coro::executor;
  for (auto& device : attached) {
    if (!watcher.active->insert(device.serial_number)) continue;
    asio::co_spawn(executor, open_ios_cable(device, watcher),
                   [serial = device.serial_number](const std::exception_ptr& failure) {
                     if (failure)
                       runtime::log_linef("[tessarix-usb] iOS {}: {}", serial,
                                          failed_task_text(failure, "cable"));
                   });
  }
}

asio::awaitable<void> watch_ios_devices(IosWatcher watcher) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    co_await watch_ios_devices_once(watcher);
    pause.expires_after(watcher.timings.between_passes);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> open_ios_cable(IosDevice device, IosWatcher watcher) {
  const ActiveEntry entry(watcher.active, device.serial_number);
  auto outcome = co_await connect_and_run(device, watcher);
  if (!outcome) {
    runtime::log_linef("[tessarix-usb] iOS {}: {}", device.serial_number, outcome.error());
    watcher.status->cable_error(outcome.error());
    co_return;
  }
  runtime::log_linef("[tessarix-usb] iOS cable disconnected: {}", device.serial_number);
}

asio::awaitable<std::expected<void, std::string>> run_ios_cable_parts(CableStream stream,
                                                                      IosCableParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto [inbound_sender, inbound_receiver] = make_cable_channel(kInboundFrameCapacity);
  auto [queue_sender, queue_receiver] = make_cable_channel(kIosSendQueueCapacity);

  // The first to end wins; the group then cancels the other two where they stand (the session
  // first, which releases its guards) and waits for both, so nothing outlives `stream`.
  auto [order, session_failure, read_failure, read_result, write_failure, write_result] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor,
                         parts.session(std::move(inbound_receiver), std::move(queue_sender)),
                         asio::deferred),
          asio::co_spawn(executor, parts.read(stream, std::move(inbound_sender)), asio::deferred),
          asio::co_spawn(executor, parts.write(std::move(queue_receiver), stream), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)session_failure;
  switch (order[0]) {
    case 0:
      co_return std::expected<void, std::string>{};
    case 1:
      co_return task_outcome(read_failure, read_result, "reader");
    default:
      co_return task_outcome(write_failure, write_result, "writer");
  }
}

}  // namespace tessarix::cable
