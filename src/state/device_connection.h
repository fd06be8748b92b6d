// The connection status of paired devices: per token, the open network and cable connections,
// from which each Device's `isConnected`, `connectionType` and connected-time `lastSeenAt` are
// derived; a change of the first two broadcasts the device list. A session registers itself when
// it starts and holds the registration for its life; letting it go, on any exit path, ends it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "state/companion_state.h"

namespace tessarix::state {

inline constexpr std::string_view kNetworkConnection = "network";
inline constexpr std::string_view kCableConnection = "cable";
inline constexpr std::string_view kBothConnections = "both";

// The registration of one open connection, released exactly once: by reset(), by
// set_device_connected, by being assigned over, or when it is destroyed, whichever comes first.
// A moved-from registration holds nothing. Releasing takes the state lock, so a registration must
// never be let go while its holder has that lock.
class DeviceConnection {
 public:
  DeviceConnection() = default;
  DeviceConnection(DeviceConnection&& other) noexcept;
  DeviceConnection& operator=(DeviceConnection&& other) noexcept;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;
  ~DeviceConnection();

  // Ends the connection now; afterwards this holds nothing.
  void reset();
  bool holds_connection() const { return registration_.has_value(); }

 private:
  friend DeviceConnection update_device_connection(const CompanionState& state, std::string token,
                                                   bool cable);

  struct Registration {
    CompanionState state;
    std::string token;
    bool cable = false;
  };
  explicit DeviceConnection(Registration registration);

  std::optional<Registration> registration_;
};

// Counts one connection of the token on its transport (the counter stops at its maximum) and
// broadcasts the device list when the device's status changed. A token that is not registered
// is counted, but no Device changes.
DeviceConnection update_device_connection(const CompanionState& state, std::string token,
                                          bool cable);

// Ends one registered connection: lowers its counter, updates the device, ends the device's
// cable-bound Second Screen sessions when its last counted cable closed, and broadcasts the
// device list when the status changed. A token without counters (revoked meanwhile) changes
// nothing.
void set_device_connected(DeviceConnection connection);

// Recomputes the device's `isConnected`, `connectionType` and, while it is connected,
// `lastSeenAt`; true (after rebuilding the snapshot's device list) when either of the first two
// changed. False for a token that is not registered. The caller holds the state lock.
bool update_connection_type(CompanionData& data, std::string_view token,
                            const runtime::Clock& clock);

}  // namespace tessarix::state
