// The plain records of the registry and pairing bookkeeping that CompanionData holds; the
// operations on them live in registry.h, device_connection.h and pairing.h.
#pragma once

#include <cstdint>
#include <string>

namespace tessarix::state {

// The open connections of one token, by transport.
struct TransportCounts {
  std::uint32_t network = 0;
  std::uint32_t cable = 0;
};

// The open pairing offer with its PIN.
struct PairingSession {
  std::string id;
  std::string pin;
  std::string desktop_id;
  std::string desktop_name;
  std::string pair_url;
  std::string expires_at;
};

// Failed confirmations from one client address.
struct PairingAttempts {
  std::uint32_t failures = 0;
};

// A completed confirmation, kept so that a repeated request gets the same answer.
struct ConfirmedPairing {
  std::string issued_token;
};

}  // namespace tessarix::state
