// The plain records of the registry and pairing bookkeeping that CompanionData holds; the
// operations on them live in registry.h, device_connection.h and pairing.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "records/device_records.h"
#include "records/record.h"

namespace tessarix::state {

// The open connections of one token, by transport. An entry exists only while one is above 0.
struct TransportCounts {
  std::uint32_t network = 0;
  std::uint32_t cable = 0;

  friend bool operator==(const TransportCounts&, const TransportCounts&) = default;
};

// The open pairing offer with its PIN. The PIN goes only to the desktop interface, the headless
// banner and the landing page, never into a record sent to a device.
struct PairingSession {
  std::string id;   // a hyphenated version-4 UUID
  std::string pin;  // six digits, 100000 to 999999
  std::string desktop_id;
  std::string desktop_name;
  std::string pair_url;
  // Time-stamp text, shown to the user and the one measure of the session's end: it is judged
  // against the wall clock, so the desktop and a phone reading it agree on when the PIN dies.
  std::string expires_at;
  // Failed confirmations against this session from every address; not part of the record.
  std::uint32_t failed_confirmations = 0;

  friend bool operator==(const PairingSession&, const PairingSession&) = default;
};

// Failed confirmations from one client address (the key of `pairing_attempts`).
struct PairingAttempts {
  std::chrono::steady_clock::time_point window_start{};
  std::optional<std::chrono::steady_clock::time_point> locked_until;
  std::uint8_t failures = 0;  // in the current window, saturating at 255
};

// A completed confirmation, kept so that a repeated request gets the same answer.
struct ConfirmedPairing {
  std::string session_id;
  std::string client_address;  // the client's IP in its canonical text (pairing.h)
  std::string token;           // the device token issued: a credential
  records::Device device;      // as it was issued
  std::chrono::steady_clock::time_point expires{};
};

}  // namespace tessarix::state

namespace tessarix::records {

// The reply of the pairing desktop commands: compact text in declared order, every key written.
template <>
inline constexpr auto record_of<state::PairingSession> =
    record("PairingSession", field("id", &state::PairingSession::id),
           field("pin", &state::PairingSession::pin),
           field("desktopId", &state::PairingSession::desktop_id),
           field("desktopName", &state::PairingSession::desktop_name),
           field("pairUrl", &state::PairingSession::pair_url),
           field("expiresAt", &state::PairingSession::expires_at));

}  // namespace tessarix::records
