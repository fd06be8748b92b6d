// The iOS watcher's passes, one cable's life and the race of its reader, writer and session, on
// the single-threaded runtime of the iOS thread.
#include "cable/ios_watcher.h"

#include <fmt/core.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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

constexpr std::size_t kSessionPart = 0;
constexpr std::size_t kReaderPart = 1;
constexpr std::size_t kWriterPart = 2;

// The three parts of one cable, shared by their coroutines. The first part to end stops the
// others from inside its own coroutine, before anything else runs on the thread, with one
// exception: a session that ends first leaves the writer the final write limit to write what it
// queued last, since that is how a revoked phone learns why it is dropped ("device.revoked");
// its sending end is gone, so the writer ends by itself once that is written. A part starts
// inline when it is spawned, so one that ends at once does so before the next is even spawned:
// a part that finds the cable decided already does not start, but for the writer after the
// session.
struct CableRace {
  CableRace(CableStream cable, IosCableParts cable_parts, const asio::any_io_executor& executor)
      : stream(std::move(cable)),
        parts(std::move(cable_parts)),
        all_ended(executor),
        final_write(executor) {}

  // A part's coroutine still touches its stop signal after the part ended, until its
  // completion handler runs: only then may the race go.
  void coroutine_done() {
    if (--live_coroutines == 0) all_ended.cancel();
  }

  void ended(std::size_t part, std::exception_ptr failure, CableTaskResult result) {
    running[part] = false;
    if (part == kWriterPart) final_write.cancel();
    if (first) return;
    first = part;
    first_failure = std::move(failure);
    first_result = std::move(result);
    // The session first, which releases its guards, then the reader and the writer; the writer
    // of a session that ended is stopped by the final write limit instead.
    for (std::size_t other : {kSessionPart, kReaderPart, kWriterPart}) {
      if (other == kWriterPart && part == kSessionPart) continue;
      if (running[other]) stops[other].emit(asio::cancellation_type::terminal);
    }
  }

  CableStream stream;
  IosCableParts parts;
  std::array<asio::cancellation_signal, 3> stops;
  std::array<bool, 3> running{true, true, true};
  int live_coroutines = 3;
  std::optional<std::size_t> first;
  std::exception_ptr first_failure;
  CableTaskResult first_result;
  asio::steady_timer all_ended;
  asio::steady_timer final_write;
};

// After the session has ended the cable, the writer's last chance to write what it queued.
void limit_final_write(const std::shared_ptr<CableRace>& race, std::chrono::milliseconds limit) {
  if (race->first != kSessionPart || !race->running[kWriterPart]) return;
  race->final_write.expires_after(limit);
  race->final_write.async_wait([race](const boost::system::error_code& error) {
    if (error || !race->running[kWriterPart]) return;
    // A frame's write answers only its own deadline's signal, and may not have begun yet:
    // closing the stream ends a write that the phone has stopped taking and fails one to come.
    // The session and the reader are done with it already.
    boost::system::error_code ignored;
    race->stream.close(ignored);
    race->stops[kWriterPart].emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<void> race_session(std::shared_ptr<CableRace> race, CableReceiver inbound,
                                   CableSender send_queue,
                                   std::chrono::milliseconds final_write_limit) {
  if (race->first) {
    race->ended(kSessionPart, nullptr, {});
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await race->parts.session(std::move(inbound), std::move(send_queue));
  } catch (...) {
    failure = std::current_exception();
  }
  race->ended(kSessionPart, failure, {});
  limit_final_write(race, final_write_limit);
}

asio::awaitable<void> race_reader(std::shared_ptr<CableRace> race, CableSender inbound) {
  if (race->first) {
    race->ended(kReaderPart, nullptr, {});
    co_return;
  }
  std::exception_ptr failure;
  CableTaskResult result;
  try {
    result = co_await race->parts.read(race->stream, std::move(inbound));
  } catch (...) {
    failure = std::current_exception();
  }
  race->ended(kReaderPart, failure, std::move(result));
}

asio::awaitable<void> race_writer(std::shared_ptr<CableRace> race, CableReceiver send_queue) {
  // A session that is over already may have left its last message for the writer.
  if (race->first && *race->first != kSessionPart) {
    race->ended(kWriterPart, nullptr, {});
    co_return;
  }
  std::exception_ptr failure;
  CableTaskResult result;
  try {
    result = co_await race->parts.write(std::move(send_queue), race->stream);
  } catch (...) {
    failure = std::current_exception();
  }
  race->ended(kWriterPart, failure, std::move(result));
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

asio::awaitable<std::expected<void, std::string>> run_ios_cable_parts(
    CableStream stream, IosCableParts parts, std::chrono::milliseconds final_write_limit) {
  auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<CableRace>(std::move(stream), std::move(parts), executor);
  auto [inbound_sender, inbound_receiver] = make_cable_channel(kInboundFrameCapacity);
  auto [queue_sender, queue_receiver] = make_cable_channel(kIosSendQueueCapacity);
  auto done = [race](const std::exception_ptr&) { race->coroutine_done(); };
  asio::co_spawn(
      executor,
      race_session(race, std::move(inbound_receiver), std::move(queue_sender), final_write_limit),
      asio::bind_cancellation_slot(race->stops[kSessionPart].slot(), done));
  asio::co_spawn(executor, race_reader(race, std::move(inbound_sender)),
                 asio::bind_cancellation_slot(race->stops[kReaderPart].slot(), done));
  asio::co_spawn(executor, race_writer(race, std::move(queue_receiver)),
                 asio::bind_cancellation_slot(race->stops[kWriterPart].slot(), done));

  // The parts use the stream until the last of them has ended, whatever happens to this wait.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (race->live_coroutines > 0) {
    race->all_ended.expires_at(asio::steady_timer::time_point::max());
    auto [ignored] = co_await race->all_ended.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ignored;
  }
  switch (*race->first) {
    case kSessionPart:
      co_return std::expected<void, std::string>{};
    case kReaderPart:
      co_return task_outcome(race->first_failure, race->first_result, "reader");
    default:
      co_return task_outcome(race->first_failure, race->first_result, "writer");
  }
}

}  // namespace tessarix::cable
