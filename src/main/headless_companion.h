// Headless mode: the companion server without a window. The base port from TESSARIX_PORT, the
// shared state, one pairing session, the banner with the PIN on standard output, serving until
// SIGINT or SIGTERM, and the shutdown line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/server_runtime.h"

namespace tessarix::main {

inline constexpr std::string_view kPortVariable = "TESSARIX_PORT";
// A blank line, then the message.
inline constexpr std::string_view kShutdownText = "\nShutting down Tessarix companion.\n";

// The base port: the variable's value when it is an optional "+" followed by decimal digits
// (leading zeros allowed) of a number up to 65535; 4177 in every other case, unset included.
std::uint16_t headless_port(std::optional<std::string_view> variable);

// The nine banner lines, each with its line end.
std::string headless_banner(std::uint16_t port, std::string_view pin, std::string_view expires_at);

// Runs on the calling thread, which it blocks until SIGINT or SIGTERM; the server runs on
// `runtime` and keeps running until the caller shuts the runtime down. A state that cannot be
// built stops the process before the banner.
void run_headless_companion(server::ServerRuntime& runtime);

// The runtime for the machine's cores; a failure to start it stops the process.
std::unique_ptr<server::ServerRuntime> start_server_runtime();

// The whole headless run: the runtime (a failure to start it stops the process), the companion,
// the runtime's shutdown. Answers the exit code, 0.
int run_headless_mode();

}  // namespace tessarix::main
