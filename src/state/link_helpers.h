// The small decisions that the client message dispatcher and computer pairing take by name: the
// error code of a refused second screen, the default origin of a new second screen, reading an
// arrangement or a topology out of a message, and choosing the address a computer is linked
// under. None keeps state of its own.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "records/computer_link_records.h"
#include "records/json_value.h"

namespace tessarix::state {

// ---- second screen
// --------------------------------------------------------------------------------

// Codes in the "error" key of "display.status" when a second screen is refused.
inline constexpr std::string_view kDisplayLimitReached = "display_limit_reached";
inline constexpr std::string_view kDisplayStartFailed = "display_start_failed";

// True when the bytes "up to" stand anywhere in `text` (case matters, no word boundaries): the
// admission's refusal at its limit of simultaneous screens says "supports up to".
bool mentions_up_to(std::string_view text);

// kDisplayLimitReached for a refusal that mentions "up to", else kDisplayStartFailed.
std::string_view second_screen_start_code(std::string_view refusal);

// Position of a new screen's top-left corner among the computer's screens.
struct ScreenOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenOrigin&, const ScreenOrigin&) = default;
};

// The default origin for the side a device names: "above" (0, -height), "right" (1920, 0),
// "left" (-width, 0), any other text (0, 1080); none without a side. 1920 and 1080 are fixed and
// do not follow this computer's screen. A size beyond the 32-bit signed range gives the most
// negative coordinate instead of overflowing.
std::optional<ScreenOrigin> arrangement_origin_for(std::optional<std::string_view> arrangement,
                                                   std::uint32_t width, std::uint32_t height);

// ---- arrangement and topology out of a message
// ------------------------------------------------------

// The value under "layout" / "topology" of a message, or nullptr when the message lacks it. A
// value that does not read gives none, silently; the message keeps its value.
std::optional<records::ComputerLayout> computer_layout_from_value(const records::JsonValue* value);
std::optional<records::DisplayTopology> display_topology_from_value(
    const records::JsonValue* value);

// ---- choosing the link address
// ----------------------------------------------------------------------

inline constexpr std::uint16_t kComputerLinkPort = 4180;
inline constexpr int kLinkProbeAttempts = 3;
// Each attempt's limit; a failed attempt counts as this long.
inline constexpr std::chrono::milliseconds kLinkProbeTimeLimit{120};

using Ipv4Address = boost::asio::ip::address_v4;
// Distinct addresses; choose_link_address consumes the set.
using LinkCandidates = std::set<Ipv4Address>;

// One TCP connection attempt, closed as soon as it connects.
class LinkConnector {
 public:
  virtual ~LinkConnector() = default;
  // The time from just before the attempt until it connected, or none when it failed in any way
  // (time-out after `time_limit`, refusal, any other error). Blocks the calling thread.
  virtual std::optional<std::chrono::nanoseconds> connect_once(
      const Ipv4Address& address, std::uint16_t port, std::chrono::milliseconds time_limit) = 0;
};

// Real TCP attempts over non-blocking sockets with a deadline. The attempt measures the
// network's real time, so it reads the steady clock rather than the state's injected clock.
std::unique_ptr<LinkConnector> make_tcp_link_connector();

// Three attempts one after another; the longest, a failed attempt counting as the full limit;
// none when no attempt connected. Blocks for up to about 360 ms.
std::optional<std::chrono::nanoseconds> probe_connect_latency(LinkConnector& connector,
                                                              const Ipv4Address& address,
                                                              std::uint16_t port);

// Probes every candidate in turn and answers the one whose worst attempt was fastest (the lowest
// address among equal times), or none when no candidate connected or the set is empty.
//
// Blocks its thread for up to 3 x 120 ms per candidate (about 3.2 s for the 9 of a pairing):
// callers run it as one job on the blocking pool and await it, never on an I/O thread.
std::optional<Ipv4Address> choose_link_address(LinkCandidates candidates, LinkConnector& connector,
                                               std::uint16_t port = kComputerLinkPort);
// The same with real TCP attempts on port 4180.
std::optional<Ipv4Address> choose_link_address(LinkCandidates candidates);

}  // namespace tessarix::state
