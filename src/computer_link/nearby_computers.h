// Finding the other computers on the local network that run the program: which multicast-DNS
// announcements are taken for a computer, how the announcements of one computer are merged, and
// which of its private addresses it is listed under. The browse itself is the platform's service
// browser; the command that shows the list is the desktop's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/computer_link_records.h"
#include "state/link_helpers.h"

namespace tessarix::platform {
class ServiceBrowser;
}  // namespace tessarix::platform

namespace tessarix::computer_link {

// What every computer that runs the program announces, and the only announcements taken.
inline constexpr std::string_view kNearbyServiceType = "_quillmarsh._tcp.local.";
inline constexpr std::uint16_t kNearbyServicePort = 4177;
inline constexpr std::string_view kNearbyProtocolVersion = "3";
inline constexpr std::chrono::milliseconds kNearbyBrowseWindow{3000};
inline constexpr std::size_t kMaxNearbyIdBytes = 128;
inline constexpr std::size_t kMaxNearbyNameCharacters = 120;
// A network that announces more than this many computers, or one computer under more than this
// many addresses, is not followed further: each address costs up to 360 ms of probing after the
// browse, and a single announcer could otherwise keep the discovery busy for hours.
inline constexpr std::size_t kMaxNearbyComputers = 32;
inline constexpr std::size_t kMaxNearbyAddressesPerComputer = 8;

// One computer found on the local network, in the same form as a linked one.
using NearbyComputer = records::LinkedComputer;

// What the browse keeps of one desktop identifier.
struct NearbyCandidate {
  std::string name;         // as first announced, never changed
  std::string fingerprint;  // as first announced, never changed
  // Every private IPv4 address announced under the identifier with a matching fingerprint.
  state::LinkCandidates addresses;

  friend bool operator==(const NearbyCandidate&, const NearbyCandidate&) = default;
};

// The candidate under the address that did best in the probes of port 4177 (the shortest worst
// attempt, then the lowest address); none when no address answered. Blocks for up to 360 ms per
// address.
std::optional<NearbyComputer> nearby_computer_from_service(std::string_view id,
                                                           const NearbyCandidate& candidate,
                                                           state::LinkConnector& connector);

// Browses for `browse_window`, keeps the plausible announcements of other computers (never
// `own_desktop_id`), merges them by identifier and answers one computer per identifier that
// answers a probe, sorted by name byte by byte; an empty list when none is found. The error is
// the browser's text when the browse cannot be made. Blocks the calling thread for the window
// and the probes: the desktop runs it on a blocking worker, never on an I/O thread.
std::expected<std::vector<NearbyComputer>, std::string> discover_nearby_computers_body(
    platform::ServiceBrowser& browser, std::string_view own_desktop_id,
    state::LinkConnector& connector, std::chrono::milliseconds browse_window = kNearbyBrowseWindow);

}  // namespace tessarix::computer_link
