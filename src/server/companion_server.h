// The companion server start: every network service brought up in its fixed order from one
// listening address, then the plain listener served for as long as the process runs; and the
// router of the routes both listeners share. The routes themselves, the origin check and the
// datagram protocols are filled in by their own code.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "server/companion_runtime.h"
#include "core/server_runtime.h"
#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

// Written to standard error, followed by the error text, when the start or the plain listener
// fails.
inline constexpr std::string_view kCompanionServerFailed =
    "failed to run Tessarix companion server: ";

// Where the desktop form listens: every interface, the default base port.
inline constexpr std::string_view kDesktopListenAddress = "0.0.0.0:4177";

// POST "/trackpad/input" takes at most this many body bytes; the limit belongs to that route only.
inline constexpr std::size_t kTrackpadInputBodyLimit = 16384;

// The routes of both listeners, in the order they are added, wrapped in the request origin check
// together with the 404 fallback. No state yet: each listener binds its own copy. The routes'
// blocking jobs (the legacy icon re-encode) run on the pool of the bound state's wiring.
Router build_companion_router();

// Starts `body` on a detached operating-system thread named `name`; the operating system's error
// text ("Resource temporarily unavailable") when the thread cannot be created.
using DetachedThreadStarter =
    std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;
std::expected<void, std::string> start_detached_thread(std::string name,
                                                       std::function<void()> body);

// The headless form: the start steps on `address` (for example "0.0.0.0:4177"; a host name is
// resolved), then serving the plain listener. The message handlers and the blocking pool are the
// ones of the state's wiring, made by the caller with the runtime's pool. Ends only when a start
// step fails or the plain listener ends, and then only after writing kCompanionServerFailed and the
// error. Tasks spawned by the start keep running after it ends. The camera-audio relay's thread
// "tessarix-speaker" is started through `start_thread` during the start (a refused thread ends
// the start with its error) and ends when the start task ends.
boost::asio::awaitable<void> run_companion_server_at(
    ServerRuntime& server_runtime, state::CompanionState state, std::string address,
    DetachedThreadStarter start_thread = start_detached_thread);

// The desktop form: the same steps and serving, sharing the flags and the slot of `companion`.
// Once every service is up it sets the started flag; when it ends it clears both flags, after
// storing a failure's text in the start-up error slot (replacing what was there). The address is
// kDesktopListenAddress in the program; tests hand another so as not to share the port.
boost::asio::awaitable<void> run_companion_server(
    ServerRuntime& server_runtime, state::CompanionState state, CompanionRuntime companion,
    std::string address = std::string(kDesktopListenAddress),
    DetachedThreadStarter start_thread = start_detached_thread);

}  // namespace tessarix::server
