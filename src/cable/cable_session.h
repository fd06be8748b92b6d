// The desktop's side of one phone on the cable: hello and authentication (or pairing over the
// cable), the snapshot and every broadcast for it, its messages to the dispatcher with the USB
// flag, media frames, assets, keepalives. One operation for both platforms.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "cable/cable_channel.h"
#include "state/companion_state.h"

namespace tessarix::cable {

// Runs until the session ends; the transport ends the reader and writer when it returns. Must
// run on a strand or a single-threaded context (the channel waits need it). `platform` is
// "ios" or "android".
boost::asio::awaitable<void> run_cable_session(state::CompanionState state, CableReceiver inbound,
                                               CableSender outbound, std::string platform);

}  // namespace tessarix::cable
