// The one connection of the program to OBS Studio over obs-websocket 5: a task that runs for the
// life of the process, connecting, identifying, mirroring OBS's state into the shared state and
// carrying the deck's commands, and connecting again whenever the connection ends. Everything
// else reaches it only through its command channel (obs_commands.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "obs/obs_commands.h"
#include "records/json_value.h"
#include "state/companion_state.h"

namespace tessarix::obs {

// Waits of the client, measured on the state's clock.
inline constexpr std::chrono::seconds kRetryWait{3};  // after a failed attempt
inline constexpr std::chrono::seconds kPauseWait{2};  // after a connection ended
// How often a wait looks at the clock again, so that a test's manual clock ends it promptly.
inline constexpr std::chrono::milliseconds kClockRecheck{100};

// Safety nets on real time, not Part waits. TCP connect and the websocket upgrade together: a
// host that swallows SYNs or a peer that never upgrades would otherwise hold the client forever.
inline constexpr std::chrono::seconds kOpenLimit{30};
// With keep-alive pings: after half of this without data a ping goes out; a peer that answers
// nothing for the whole of it is taken as gone (a half-open connection after OBS's computer
// slept). A silent but live OBS answers the pings, so it is never cut off.
inline constexpr std::chrono::seconds kIdleLimit{40};
// OBS's messages are small; this bounds what one message may make the client hold.
inline constexpr std::uint64_t kMaxObsMessageBytes = 16 * 1024 * 1024;

// 1 General + 4 Scenes + 8 Inputs + 64 Outputs + 128 SceneItems.
inline constexpr std::uint64_t kEventSubscriptions = 205;

// The op 1 Identify; with "authentication" only when the Hello asked for it.
records::JsonValue build_identify(const records::JsonValue& hello_d,
                                  const std::optional<std::string>& password);

// Creates the command channel, keeps its sending end in the wiring's slot unless a first client
// already has it (the new channel is then closed at once) and spawns the client task detached on
// a strand of `executor`. Returns at once. The deck reaches the client through run_obs_action,
// which the program's wiring holds as its OBS action runner over the same slot.
void start_obs_client(const boost::asio::any_io_executor& executor,
                      const state::CompanionState& state);

// The client task; it never returns. Must run on a strand (or a one-thread context).
boost::asio::awaitable<void> run_obs_client(state::CompanionState state,
                                            ObsCommandReceiver commands);

}  // namespace tessarix::obs
