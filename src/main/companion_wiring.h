// The one place that knows every capability: the companion's wiring, built from the runtime's
// blocking pool and the platform's facilities, and the facilities this platform has.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "runtime/blocking_pool.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace tessarix::main {

// The platform's factories, each asked once: XTest or the recording injector and MPRIS or the
// stand-in media session over PulseAudio or the stand-in mixer (both at their first use, when
// they log their choice), uinput or the recording controller bus, xdg-open, the clipboard, the USB
// bus over libusb (its library context made at its first use), the virtual camera (v4l2loopback
// or the stand-in, chosen at its first picture).
state::PlatformFacilities make_platform_facilities();

// Every message family's handlers in the table, the departure observers in their documented
// order, the deck's media, OBS and action-check functions and the trackpad's system-key
// forwarder, over `blocking` (the server runtime's pool, which outlives the wiring's users) and
// `facilities`.
// The camera's bridge serves on `io`, the server runtime's context.
std::shared_ptr<const state::Wiring> make_companion_wiring(runtime::BlockingPool& blocking,
                                                           boost::asio::io_context& io,
                                                           state::PlatformFacilities facilities);

// Hands the second screen's finished frames to the binary route of their device, where the
// device's session (LAN or cable) writes them out. A frame for a device without a route is lost.
void install_second_screen_frame_sink(const state::CompanionState& state);

}  // namespace tessarix::main
