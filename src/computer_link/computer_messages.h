// The computer-link family of client messages, as linked computers send them to this computer's
// server: their input, the hand-over of control, events to relay to a third computer, their peer
// lists, their arrangement, and the topology exchange ("computer.displays.get" and a computer's
// "client.hello", both answered with "computer.displays"). Each handler finds the sending
// computer, checks that the message may speak for the computer it names and calls one operation
// of the link; only the topology exchange answers, and only to the sender.
#pragma once

namespace tessarix::server {
class MessageTable;
}  // namespace tessarix::server

namespace tessarix::computer_link {

inline constexpr const char* kComputerInputRejected = "[tessarix] computer input rejected: ";
inline constexpr const char* kSharedArrangementRejected =
    "[tessarix] shared arrangement rejected: ";

// "computer.pointer", "computer.button", "computer.scroll", "computer.key", "computer.media",
// "computer.gesture", "computer.control.release", "computer.control.takeover", "computer.route",
// "computer.peers", "computer.layout", "computer.displays.get" and "client.hello".
void add_computer_message_handlers(server::MessageTable& table);

}  // namespace tessarix::computer_link
