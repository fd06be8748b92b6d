// The host-and-port text that the discovery, pairing and status routes build their URLs from: the
// request's Host header (or the default host) with a port added when it names none, the secure
// port derived from it, and the host part joined with another port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::server {

// An optional single "+" and one or more decimal digits whose value is at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// The Host header when it is visible text (tab or 0x20-0x7E) and not empty after trimming blanks
// and tabs (trimmed), else `default_host`; a port is appended unless the text already names one.
std::string request_authority(std::optional<std::string_view> host_header,
                              std::string_view default_host, std::uint16_t port);

// The port after the last ":" of the authority; `fallback` when there is none or it is no port.
std::uint16_t authority_port(std::string_view authority, std::uint16_t fallback);

// 4180 for the port 4177 and for an authority without a valid port; otherwise the port plus 3,
// at most 65535.
std::uint16_t secure_port_for_authority(std::string_view authority);

// The host part of the authority (up to the first ":", or up to and including the first "]" of an
// IPv6 literal) joined with `port`.
std::string host_with_port(std::string_view authority, std::uint16_t port);

}  // namespace tessarix::server
