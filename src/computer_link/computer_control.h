// Who drives this computer's keyboard and mouse: whether a linked computer may send input for a
// computer at all, handing control from one computer to the next with a short refusal for the one
// that lost it, giving control back to the person at this computer, and releasing what a computer
// held when it loses control. Applying the input itself is the wiring's; the control-target
// channel that tells this computer's own pointer is link_state's.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "computer_link/link_state.h"

namespace tessarix::computer_link {

// A computer that lost control is refused this long, so that its input still on the way cannot
// grab control back.
inline constexpr std::chrono::seconds kControlRefusal{2};

// Whether `sender_id`, a neighbour (an inbound computer or a computer with a session, connected
// or not), may speak for `source_id`: itself, or a computer routed through it.
bool is_authorized_computer_source(const ComputerConnections& links, std::string_view source_id,
                                   std::string_view sender_id);

// Whether input from `source_id` may drive this computer now. The first admitted input makes it
// the owner under `held_input_key`; input from another computer takes control over: the former
// owner is refused for kControlRefusal, what it held is released and it is sent
// "computer.control.takeover" with this computer's id. A refused computer answers false.
bool admit_remote_input(const ComputerConnections& links, std::string_view source_id,
                        std::string_view held_input_key);

// Applies the input message when admit_remote_input lets it through; refused input is dropped
// without a word. Answers why an admitted message could not be applied.
std::expected<void, std::string> handle_remote_computer_input(const ComputerConnections& links,
                                                              std::string_view source_id,
                                                              std::string_view held_input_key,
                                                              const records::JsonValue& message);

// The person at this computer moved its mouse or typed: the owner (if any) loses control, is
// refused for kControlRefusal and has its held input released, and every connected computer is
// sent "computer.control.takeover". Answers whether a remote owner was removed. Runs on the
// capture's thread, without the update lock.
bool reclaim_local_control(const ComputerConnections& links);

// `id` stopped driving this computer (it released control or went away): when it is the owner,
// the owner goes and its held input is released. No refusal is recorded.
void release_control_from(const ComputerConnections& links, std::string_view id);

}  // namespace tessarix::computer_link
