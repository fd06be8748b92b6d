// Pairing: the pairing session with its PIN and expiry, the endpoints under which the desktop can
// be reached and the PairingInfo a device fetches before it confirms, the confirmation over the
// network (request-id replay, failed attempts per address with their lock-out, the limit of
// linked computers) and pairing over the USB cable. The records are in records/pairing_records.h;
// the HTTP routes that serve them are the server's.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.h"
#include "records/json_value.h"
#include "records/pairing_records.h"
#include "runtime/clock.h"
#include "state/companion_state.h"
#include "state/registry_types.h"
#include "state/timestamp.h"

namespace tessarix::state {

// ---- constants ------------------------------------------------------------------------------

inline constexpr std::uint16_t kHttpPort = 4177;
inline constexpr std::uint16_t kTrackpadUdpPort = 4178;
inline constexpr std::uint16_t kSecurePort = 4180;
// kSecureTrackpadUdpPort, 4181, stands in companion_state.h beside the port the state keeps.
inline constexpr std::uint8_t kTransportProtocolVersion = 3;
inline constexpr std::uint8_t kComputerControlVersion = 1;

inline constexpr std::chrono::seconds kPairingSessionLifetime{300};
inline constexpr std::uint8_t kFailuresBeforeLockout = 5;
inline constexpr std::chrono::seconds kAttemptWindow{300};
inline constexpr std::chrono::seconds kLockoutDuration{300};
inline constexpr std::chrono::seconds kConfirmationLifetime{600};
inline constexpr std::size_t kMaxLinkedComputers = 5;
inline constexpr std::size_t kMinRequestIdLength = 16;
inline constexpr std::size_t kMaxRequestIdLength = 64;
// Addresses whose failed attempts are remembered at once, so that many source addresses cannot
// grow memory without end. Past this a new address takes the place of the record without a
// running lock-out whose window started first; a running lock-out is never forgotten.
inline constexpr std::size_t kMaxAttemptRecords = 1024;
// Failed confirmations one pairing session takes from all addresses together; the one that
// spends the budget closes the session. The per-address lock-out alone lets an attacker who
// rotates source addresses guess on; with this a PIN faces at most 20 guesses of 900,000 (a
// chance of about 2e-5), while a person who mistypes a few times still pairs.
inline constexpr std::uint32_t kSessionFailureBudget = 20;
// A device name (and platform) from the network is cut to this many bytes, at a UTF-8 boundary.
inline constexpr std::size_t kMaxDeviceNameBytes = 120;
// A cable device's name is cut to this many characters after trimming.
inline constexpr std::size_t kMaxCableNameCharacters = 80;

inline constexpr std::string_view kDefaultDesktopName = "Tessarix Desktop";
inline constexpr std::string_view kDefaultNetworkDeviceName = "Mobile Device";
inline constexpr std::string_view kDefaultNetworkPlatform = "ios";
inline constexpr std::string_view kDefaultCableDeviceName = "USB Device";

// ---- time-stamp text ----------------------------------------------------------------------------

// Milliseconds since the epoch of an RFC 3339 date-time ("2026-01-02T03:04:05.006Z", an offset
// such as "+02:00" allowed); none when the text is not one.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

// ---- names and endpoints
// --------------------------------------------------------------------------

// COMPUTERNAME, else HOSTNAME, with every trailing ".local" removed; "Tessarix Desktop" when
// neither is set.
std::string desktop_display_name();
inline std::string local_desktop_name() {
  return desktop_display_name();
}

// True when the name, ASCII letters lowered, contains "vethernet", "hyper-v", "wsl", "docker",
// "vmware", "virtualbox", "tailscale", "zerotier", "tunnel", "tun" or "vpn". Such interfaces
// come last and are never offered for pairing.
bool interface_name_is_virtual(std::string_view name);
// 192.168.0.0/16, 172.16.0.0/12 and 10.0.0.0/8.
bool is_private_address(platform::Ipv4Address address);

// The key by which endpoints are ranked, compared in member order.
struct InterfaceRank {
  int interface_class = 1;  // 0 a Wi-Fi or Ethernet name, 1 another, 2 a virtual one
  int address_class = 3;    // 0 192.168/16, 1 10/8, 2 172.16/12, 3 any other
  std::string lowered_name;
  std::uint32_t address = 0;

  friend auto operator<=>(const InterfaceRank&, const InterfaceRank&) = default;
};
InterfaceRank interface_rank(std::string_view interface_name, platform::Ipv4Address address);

// One endpoint, or none for an address never advertised (0.0.0.0, 127/8, 169.254/16).
std::optional<records::ConnectionEndpoint> endpoint_for_address(std::string_view interface_name,
                                                                platform::Ipv4Address address,
                                                                std::string_view fingerprint);
// The endpoints of these addresses: ranked (stable), later duplicates of an address dropped.
std::vector<records::ConnectionEndpoint> collect_connection_endpoints(
    std::span<const platform::InterfaceAddress> addresses, std::string_view fingerprint);
// The same over the computer's current addresses (a failed query gives none) with the transport
// identity's fingerprint. Takes no lock.
std::vector<records::ConnectionEndpoint> connection_endpoints(const CompanionState& state);
// The addresses offered for pairing: those of the endpoints on an interface that is not virtual
// and with a private address, in endpoint order.
std::vector<std::string> pairing_connection_addresses(
    const std::vector<records::ConnectionEndpoint>& endpoints);
// The host put into `pairUrl`: the first endpoint's address, else the primary address, else
// "127.0.0.1".
std::string endpoint_host_text(const CompanionState& state);

// ---- the pairing session
// --------------------------------------------------------------------------

// A new session with a fresh PIN and id, replacing any other. The caller holds the state lock.
PairingSession open_pairing_session(const CompanionState& state, CompanionData& data);
// A copy of the open session while the wall clock is before its `expiresAt`; an expired one (or
// one whose `expiresAt` was damaged) is dropped. The caller holds the state lock.
std::optional<PairingSession> current_pairing_session(CompanionData& data,
                                                      const runtime::Clock& clock);
// The desktop commands, each taking the state lock for one step.
PairingSession start_pairing(const CompanionState& state);
std::optional<PairingSession> pairing_status(const CompanionState& state);
void cancel_pairing(const CompanionState& state);
// A copy of the transport identity's fingerprint; the command shows its first 12 characters.
std::string pairing_security_code(const CompanionState& state);

// The reply of GET "/pair" for the open session. `host_header` is the request's Host header as
// sent (none without one); an unusable one gives way to `endpoint_host_text`.
records::PairingInfo pairing_info(const PairingSession& session,
                                  std::optional<std::string_view> host_header,
                                  std::string_view fallback_host, std::string_view fingerprint,
                                  const std::vector<records::ConnectionEndpoint>& endpoints);
// The host and port of the URLs: the usable Host header or the fallback, with ":4177" appended
// unless it names a port.
std::string pairing_host(std::optional<std::string_view> host_header,
                         std::string_view fallback_host);

// ---- confirmation -----------------------------------------------------------------------------

// The client's IP as the key of the attempt and replay bookkeeping: IPv4 dotted, IPv6 in its
// usual text without a scope, so that two addresses are equal exactly when their version and
// bytes are.
std::string client_address_key(const boost::asio::ip::address& address);

// The HTTP reply of POST "/pair/confirm": a status and a JSON value body.
struct PairingReply {
  std::uint16_t status = 200;
  records::JsonValue body;
};

// The whole confirmation, in one hold of the state lock; "state.patch" and then "pairing.success"
// are broadcast after it is released and before the reply is returned. `client` is the IP part
// of the connection's peer address.
PairingReply confirm_pairing(const CompanionState& state, const boost::asio::ip::address& client,
                             const records::ConfirmPairingRequest& request);

// The seconds to report as retryAfterSeconds while the address is locked out; a lock-out that has
// run out drops the address's record. The caller holds the state lock.
std::optional<std::uint64_t> pairing_lockout_remaining(CompanionData& data,
                                                       const std::string& client,
                                                       std::chrono::steady_clock::time_point now);
// Counts one failed confirmation and locks the address out at the fifth within the window. When
// the table is full of running lock-outs the address gets no record: its failure then counts only
// against the session's budget.
void record_pairing_failure(CompanionData& data, const std::string& client,
                            std::chrono::steady_clock::time_point now);
// Counts one failed confirmation against the open session's budget and closes the session when
// it is spent; true when this failure closed it. The caller holds the state lock.
bool spend_session_failure(CompanionData& data);
// Drops the records whose window has passed and whose lock-out (if any) is over: forgetting them
// changes no later answer.
void prune_pairing_attempts(CompanionData& data, std::chrono::steady_clock::time_point now);

// ---- cable pairing ------------------------------------------------------------------------------

struct CablePairing {
  std::string token;
  // The "usb.paired" text for the phone when a new device was paired; none for a known token.
  std::optional<std::string> message;
};

// A known token is only marked as seen; otherwise a new phone is paired while a session is open
// (its PIN plays no part). None when the token is unknown and no session is open.
std::optional<CablePairing> pair_usb_device(const CompanionState& state,
                                            std::optional<std::string_view> token,
                                            std::string_view device_name,
                                            std::string_view platform);

// The name of a cable device: white space trimmed, at most 80 characters, "USB Device" when
// nothing is left.
std::string cable_device_name(std::string_view given);
// Text cut to at most `max_bytes`, never inside a UTF-8 sequence.
std::string cut_at_utf8_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace tessarix::state
