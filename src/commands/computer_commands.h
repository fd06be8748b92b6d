// The desktop commands of the computer link: pairing and unlinking computers, their list, the
// arrangement and its saving, the reset of every computer pairing, and the views of who is
// connected and which displays they have. The link machinery is the computer link's; these say in
// which order its steps run and what goes back to the page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "commands/command_arguments.h"
#include "commands/command_call.h"

namespace tessarix::commands {

struct DesktopCommands;

inline constexpr std::string_view kSavedComputerAddressInvalid =
    "Saved computer address is invalid";
inline constexpr std::string_view kOtherComputerOffline =
    "The other computer is offline. Try again when it is online, or forget it locally and revoke "
    "this computer there later";
inline constexpr std::string_view kOtherComputerCouldNotRevoke =
    "The other computer could not revoke the link. You can forget it locally and revoke this "
    "computer there later";
inline constexpr std::string_view kLayoutHasUnpairedComputer =
    "The layout contains an unpaired computer";
inline constexpr std::string_view kResetNotFullySaved =
    "Sharing is stopped, but computer pairing could not be fully saved. Retry reset before "
    "restarting Tessarix: ";

using SharedCommands = std::shared_ptr<const DesktopCommands>;

boost::asio::awaitable<CommandAnswer> pair_computer(SharedCommands commands,
                                                    CommandArguments arguments);
boost::asio::awaitable<CommandAnswer> unlink_computer(SharedCommands commands,
                                                      CommandArguments arguments);
CommandAnswer computer_links(const DesktopCommands& commands, const CommandArguments& arguments);
CommandAnswer computer_layout(const DesktopCommands& commands, const CommandArguments& arguments);
CommandAnswer save_computer_layout(const DesktopCommands& commands,
                                   const CommandArguments& arguments);
CommandAnswer reset_computer_pairings(const DesktopCommands& commands,
                                      const CommandArguments& arguments);
CommandAnswer computer_connection_status(const DesktopCommands& commands,
                                         const CommandArguments& arguments);
CommandAnswer computer_display_topologies(const DesktopCommands& commands,
                                          const CommandArguments& arguments);
// Blocking: the local capture's start and stop, each answering the capture's status.
CommandAnswer start_computer_capture(const DesktopCommands& commands,
                                     const CommandArguments& arguments);
CommandAnswer stop_computer_capture(const DesktopCommands& commands,
                                    const CommandArguments& arguments);
CommandAnswer computer_capture_status(const DesktopCommands& commands,
                                      const CommandArguments& arguments);
// Blocking: a three-second browse of the local network and the address probes after it.
CommandAnswer discover_nearby_computers(const DesktopCommands& commands,
                                        const CommandArguments& arguments);

}  // namespace tessarix::commands
