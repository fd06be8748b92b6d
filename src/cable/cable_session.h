// The desktop's side of one phone on the cable: hello and authentication (or pairing over the
// cable), the snapshot and every broadcast for it, its messages to the dispatcher with the USB
// flag, media frames, assets, keepalives. One operation for both platforms.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cable/cable_channel.h"
#include "state/companion_state.h"

namespace tessarix::cable {

// The session's rules of time, all on the state's clock.
inline constexpr std::chrono::seconds kHelloLimit{6};
inline constexpr std::chrono::seconds kCablePairingLimit{60};
// Pairing is tried again once the phone and the keepalives have been quiet this long.
inline constexpr std::chrono::milliseconds kCablePairingQuiet{400};
inline constexpr std::chrono::seconds kCableTickPeriod{2};
// A phone that promised heartbeats (cableHeartbeat) and sent nothing for this long is gone.
inline constexpr std::chrono::seconds kCableHeartbeatSilence{10};
// Well inside the fast-lane session lifetime, as on the TLS websocket.
inline constexpr std::chrono::seconds kCableReadyRenewal{1500};

inline constexpr std::string_view kUsbPairingRequiredText = R"({"type":"usb.pairing_required"})";
inline constexpr std::string_view kTransportKeepaliveText = R"({"type":"transport.keepalive"})";
inline constexpr std::string_view kCableDeviceRevokedText = R"({"type":"device.revoked"})";
inline constexpr std::string_view kAssetNotFound = "not_found";
// Per-event counting of cable trackpad input, on when the variable is exactly "1".
inline constexpr std::string_view kInputDiagnosticsVariable = "TESSARIX_USB_INPUT_DIAGNOSTICS";

// Makes a waiting session read the state's clock again. The session's timers run on the real
// clock for the time its injected clock says is left; a test that steps a ManualClock nudges the
// session so that it sees the new time. The program never needs one.
class ClockNudge {
 public:
  void nudge();
  // The session's side: what a nudge calls while the session runs (empty once it has ended).
  void attach(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
};

// Runs until the session ends; the transport ends the reader and writer when it returns. Must
// run on a strand or a single-threaded context (the channel waits need it). `platform` is
// "ios" or "android".
boost::asio::awaitable<void> run_cable_session(state::CompanionState state, CableReceiver inbound,
                                               CableSender outbound, std::string platform);
// The same, with a nudge for a test that steps the clock.
boost::asio::awaitable<void> run_cable_session(state::CompanionState state, CableReceiver inbound,
                                               CableSender outbound, std::string platform,
                                               std::shared_ptr<ClockNudge> nudge);

}  // namespace tessarix::cable
