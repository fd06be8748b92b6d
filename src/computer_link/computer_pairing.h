// Pairing this computer with another one that runs the program: the checks of what the user
// typed (address, PIN, the other computer's security code), the other computer's open pairing
// offer over plain HTTP, the security-code match that is the pairing's only trust step, the
// choice of the address to keep, the confirmation over HTTPS pinned to the certificate the
// offer named, and storing the link. The other computer answers as the server's pairing routes
// do; running the link afterwards is the link client's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/computer_link_store.h"
#include "computer_link/http_exchange.h"
#include "records/computer_link_records.h"
#include "state/link_helpers.h"

namespace tessarix::runtime {
class BlockingPool;
}  // namespace tessarix::runtime

namespace tessarix::computer_link {

class PinnedHttpsClient;

// The other computer's ports, whatever port this computer's own server uses.
inline constexpr std::uint16_t kPairingOfferPort = 4177;
inline constexpr std::uint16_t kPairingConfirmPort = 4180;
inline constexpr std::chrono::milliseconds kPairingOfferTimeLimit{5000};
inline constexpr std::size_t kSecurityCodeLength = 12;
inline constexpr std::size_t kMaxPairedDesktopIdBytes = 128;
inline constexpr std::size_t kMaxPairedDesktopNameBytes = 120;
inline constexpr std::uint8_t kMinTransportProtocolVersion = 3;
inline constexpr std::uint8_t kRequiredComputerControlVersion = 1;

inline constexpr std::string_view kEnterAddress = "Enter the other computer's local IP address";
inline constexpr std::string_view kEnterPin =
    "Enter the six-digit code shown on the other computer";
inline constexpr std::string_view kEnterSecurityCode =
    "Enter the 12-character security code shown on the other computer";
inline constexpr std::string_view kCouldNotReach =
    "Could not reach Tessarix on the other computer: ";
inline constexpr std::string_view kOpenPairingFirst =
    "Open pairing on the other computer, then try again";
inline constexpr std::string_view kInvalidPairingResponse = "Invalid pairing response: ";
inline constexpr std::string_view kThisComputer = "This is the current computer";
inline constexpr std::string_view kNeedsComputerControl =
    "The other computer needs a Tessarix version with computer control";
inline constexpr std::string_view kSecurityCodeMismatch =
    "Security code does not match the other computer. Do not pair until both codes match";
inline constexpr std::string_view kSecurePairingFailed = "Secure pairing failed: ";
inline constexpr std::string_view kOtherComputerFull =
    "The other computer already has 5 linked computers";
inline constexpr std::string_view kCodeRejected = "The code was rejected or expired";
inline constexpr std::string_view kInvalidPairingConfirmation = "Invalid pairing confirmation: ";
inline constexpr std::string_view kInvalidCredential =
    "The other computer returned an invalid credential";

bool is_hex_digit(char c);

// White space trimmed, blanks and hyphens removed, lower-cased; exactly 12 hexadecimal digits
// must be left, else kEnterSecurityCode.
std::expected<std::string, std::string> normalize_security_code(std::string_view text);
// The lower-cased fingerprint begins with the normalised code.
bool fingerprint_matches_security_code(std::string_view fingerprint, std::string_view code);
// Exactly the addresses in 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
state::LinkCandidates collect_private_ipv4_addresses(const state::LinkCandidates& addresses);

using HttpResult = std::expected<HttpAnswer, HttpRequestError>;

// The network as pairing uses it, so that a test can answer in the other computer's place.
struct PairingNetwork {
  // A plain HTTP request, answered within the request's own time limit.
  std::function<boost::asio::awaitable<HttpResult>(HttpRequest request)> plain;
  // A request through the pinned client pairing built for the offer's fingerprint.
  std::function<boost::asio::awaitable<HttpResult>(const PinnedHttpsClient& client,
                                                   HttpRequest request)>
      pinned;
  // The candidate that answered fastest on port 4180, none when none did. Blocks: it runs on
  // the blocking pool.
  std::function<std::optional<state::Ipv4Address>(state::LinkCandidates candidates)>
      fastest_address;
};

// The plain client with the 5 s limit, the pinned client as built, and real TCP probes.
PairingNetwork real_pairing_network();

// What a pairing runs with.
struct ComputerPairing {
  std::shared_ptr<ComputerLinkStore> links;
  std::string desktop_id;    // this computer's, to refuse pairing with itself
  std::string desktop_name;  // sent as the name this computer is paired under
  runtime::BlockingPool* blocking = nullptr;
  PairingNetwork network;
};

// Pairs with the computer at `address` and stores the link (a re-pairing replaces the old one in
// place). The first failure ends the call with its text and stores nothing. No lock is held
// across a network wait, so two pairings may run at once; the limit of links is checked again as
// the link is stored.
boost::asio::awaitable<std::expected<records::LinkedComputer, std::string>> pair_with_computer(
    const ComputerPairing& pairing, std::string address, std::string pin,
    std::string security_code);

}  // namespace tessarix::computer_link
