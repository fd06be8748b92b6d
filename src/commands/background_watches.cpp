// The loops of the two watches, and the watch over the desktop program's capture.
#include "commands/background_watches.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <utility>

#include "commands/command_jobs.h"
#include "computer_link/computer_capture.h"
#include "computer_link/edge_crossing.h"
#include "computer_link/link_state.h"
#include "runtime/log.h"

namespace tessarix::commands {

namespace asio = boost::asio;
namespace cl = computer_link;

namespace {

class CaptureLinkWatch final : public ComputerLinkWatch {
 public:
  explicit CaptureLinkWatch(cl::ComputerCapture capture) : capture_(std::move(capture)) {}

  // The cursor ends outside the capture's thread, so the grab is brought in line here.
  void drop_cursor_if_unreachable(const std::string& computer_id) override {
    cl::drop_cursor_if_unreachable(capture_, computer_id);
    cl::sync_capture_grab(capture_);
  }
  void clear_control_target() override {
    cl::clear_control_target(capture_);
    cl::sync_capture_grab(capture_);
  }
  bool any_linked_computer_connected() override {
    const auto states = cl::computer_connection_states(capture_.connections);
    return std::ranges::any_of(states, [](const auto& entry) { return entry.second; });
  }
  std::expected<void, std::string> start_input_monitor() override {
    auto started = cl::start_computer_capture_hooks(capture_);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
  }

 private:
  cl::ComputerCapture capture_;
};

}  // namespace

std::shared_ptr<ComputerLinkWatch> capture_link_watch(const cl::ComputerCapture& capture) {
  return std::make_shared<CaptureLinkWatch>(capture);
}

asio::awaitable<void> watch_control_target(std::shared_ptr<ComputerLinkWatch> link,
                                           ControlTargetReceiver targets) {
  const auto executor = co_await asio::this_coro::executor;
  // The waker posts the cancel to this task's strand, after the wait it cancels has begun.
  auto wake = std::make_shared<asio::steady_timer>(executor);
  for (;;) {
    auto received = targets.try_receive();
    switch (received.status) {
      case runtime::ReceiveStatus::message:
        if (*received.message) {
          link->drop_cursor_if_unreachable(**received.message);
        } else {
          link->clear_control_target();
        }
        continue;
      case runtime::ReceiveStatus::lagged:
        // What was missed may have handed control back; taking it back is the safe reading.
        link->clear_control_target();
        continue;
      case runtime::ReceiveStatus::closed:
        co_return;
      case runtime::ReceiveStatus::empty:
        break;
    }
    wake->expires_at(asio::steady_timer::time_point::max());
    targets.notify_when_ready(
        [executor, wake] { asio::post(executor, [wake] { wake->cancel(); }); });
    auto [error] = co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)error;
  }
}

asio::awaitable<void> watch_computer_sessions(std::shared_ptr<ComputerLinkWatch> link,
                                              runtime::BlockingPool& pool,
                                              std::chrono::milliseconds period) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  bool was_connected = false;
  for (;;) {
    pause.expires_after(period);
    co_await pause.async_wait(asio::use_awaitable);
    const bool connected = link->any_linked_computer_connected();
    if (connected && !was_connected) {
      auto job = [link] { return link->start_input_monitor(); };
      auto outcome = co_await run_guarded_job(pool, std::move(job));
      if (!outcome) {
        runtime::log_line(std::string(kCursorSharingUnavailable) + outcome.error());
      } else if (!*outcome) {
        runtime::log_line(std::string(kCursorSharingUnavailable) + outcome->error());
      }
    }
    was_connected = connected;
  }
}

void spawn_background_watches(const asio::any_io_executor& executor,
                              std::shared_ptr<ComputerLinkWatch> link,
                              ControlTargetReceiver targets, runtime::BlockingPool& pool,
                              std::chrono::milliseconds period) {
  const asio::any_io_executor strand = asio::make_strand(executor);
  asio::co_spawn(strand, watch_control_target(link, std::move(targets)), asio::detached);
  asio::co_spawn(strand, watch_computer_sessions(std::move(link), pool, period), asio::detached);
}

}  // namespace tessarix::commands
