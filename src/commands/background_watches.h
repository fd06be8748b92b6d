// The two background tasks the desktop set-up spawns for the computer link, on the shared
// asynchronous runtime: one follows the computer in control of the shared keyboard and mouse, the
// other switches the local input capture on when a linked computer comes online. They reach the
// link through ComputerLinkWatch; capture_link_watch is the desktop program's, over its capture.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/blocking_pool.h"
#include "runtime/broadcast_channel.h"

namespace tessarix::computer_link {
struct ComputerCapture;
}

namespace tessarix::commands {

inline constexpr std::string_view kCursorSharingUnavailable =
    "[tessarix] automatic cursor sharing unavailable: ";
inline constexpr std::chrono::milliseconds kComputerSessionsPeriod{2000};

// What the watches ask of the computer link.
class ComputerLinkWatch {
 public:
  virtual ~ComputerLinkWatch() = default;
  // Releases the remote cursor held for that computer when it is no longer reachable.
  virtual void drop_cursor_if_unreachable(const std::string& computer_id) = 0;
  // Control is back on this computer.
  virtual void clear_control_target() = 0;
  // Whether at least one linked computer is reported connected now.
  virtual bool any_linked_computer_connected() = 0;
  // Starts the input monitor once and waits for its start report. Blocking.
  virtual std::expected<void, std::string> start_input_monitor() = 0;
};

// The link of the desktop program: its capture's cursor and grab, the link's connection states
// and the capture's start.
std::shared_ptr<ComputerLinkWatch> capture_link_watch(
    const computer_link::ComputerCapture& capture);

// The computer now in control, or none when control is back here.
using ControlTargetReceiver = runtime::BroadcastReceiver<std::optional<std::string>>;

// Until the channel closes: a computer is checked for reachability; none, and messages missed by
// falling behind, give control back to this computer.
boost::asio::awaitable<void> watch_control_target(std::shared_ptr<ComputerLinkWatch> link,
                                                  ControlTargetReceiver targets);

// Never ends: every `period` looks whether a linked computer is connected and, on each change
// from none to some, starts the input monitor on `pool`; a failure is written to standard error
// after kCursorSharingUnavailable and tried again at the next such change.
boost::asio::awaitable<void> watch_computer_sessions(std::shared_ptr<ComputerLinkWatch> link,
                                                     runtime::BlockingPool& pool,
                                                     std::chrono::milliseconds period);

// Spawns both on a strand of `executor`, detached, as the set-up does.
void spawn_background_watches(const boost::asio::any_io_executor& executor,
                              std::shared_ptr<ComputerLinkWatch> link,
                              ControlTargetReceiver targets, runtime::BlockingPool& pool,
                              std::chrono::milliseconds period = kComputerSessionsPeriod);

}  // namespace tessarix::commands
