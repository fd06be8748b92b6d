// A linked computer's "client.hello" on its secure session, handed to the computer link before
// the dispatcher sees the same text, and the link's release when that session ends.
#pragma once

#include <string>
#include <string_view>

#include "state/companion_state.h"

namespace tessarix::server {

inline constexpr std::string_view kComputerLinkRejected =
    "[tessarix] incoming computer link rejected: ";

// Acts only on a "client.hello" object from a device paired as a computer that names its
// "computerId", "computerName" and a readable "topology" ("layout" is optional), and only while
// the computer-control slot holds a link. A refusal is logged; the text goes on to the
// dispatcher either way. Call it for secure sessions only.
void check_computer_hello(const state::CompanionState& state, const std::string& token,
                          const std::string& connection_id, std::string_view text);

// The session of `connection_id` ended: the computer it brought in, if any, leaves the link.
void drop_inbound_computer(const state::CompanionState& state, const std::string& token,
                           const std::string& connection_id);

}  // namespace tessarix::server
