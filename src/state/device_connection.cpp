// Counting connections per token and deriving the device's connection fields from the counts.
#include "state/device_connection.h"

#include <limits>
#include <utility>
#include <vector>

#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/pairing.h"
#include "state/registry.h"
#include "state/snapshot.h"

namespace tessarix::state {
namespace {

std::optional<std::string_view> connection_type_of(const TransportCounts& counts) {
  if (counts.network > 0 && counts.cable > 0) return kBothConnections;
  if (counts.network > 0) return kNetworkConnection;
  if (counts.cable > 0) return kCableConnection;
  return std::nullopt;
}

// The list is copied under a second hold of the lock: a change between the two holds is then
// carried by this broadcast too.
void broadcast_device_list(const CompanionState& state) {
  std::vector<records::Device> devices;
  {
    auto data = state.state->lock();
    devices = data->snapshot.devices;
  }
  broadcast_json(state, devices_patch_message(devices));
}

}  // namespace

DeviceConnection::DeviceConnection(Registration registration)
    : registration_(std::move(registration)) {}

DeviceConnection::DeviceConnection(DeviceConnection&& other) noexcept
    : registration_(std::exchange(other.registration_, std::nullopt)) {}

DeviceConnection& DeviceConnection::operator=(DeviceConnection&& other) noexcept {
  if (this != &other) {
    reset();
    registration_ = std::exchange(other.registration_, std::nullopt);
  }
  return *this;
}

DeviceConnection::~DeviceConnection() {
  reset();
}

void DeviceConnection::reset() {
  auto registration = std::exchange(registration_, std::nullopt);
  if (!registration) return;
  const CompanionState& state = registration->state;
  const std::string& token = registration->token;

  bool changed = false;
  bool last_cable_closed = false;
  {
    auto data = state.state->lock();
    const auto found = data->live_transports.find(token);
    if (found == data->live_transports.end()) return;
    TransportCounts& counts = found->second;
    const bool counted_cable = registration->cable && counts.cable > 0;
    std::uint32_t& counter = registration->cable ? counts.cable : counts.network;
    if (counter > 0) --counter;
    const bool no_cable_left = counts.cable == 0;
    if (counts.network == 0 && counts.cable == 0) data->live_transports.erase(found);
    last_cable_closed = counted_cable && no_cable_left;
    changed = update_connection_type(*data, token, *state.clock);
  }
  if (last_cable_closed) stop_cable_bound_sessions(state, token);
  if (changed) broadcast_device_list(state);
}

DeviceConnection update_device_connection(const CompanionState& state, std::string token,
                                          bool cable) {
  bool changed = false;
  {
    auto data = state.state->lock();
    TransportCounts& counts = data->live_transports[token];
    std::uint32_t& counter = cable ? counts.cable : counts.network;
    if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
    changed = update_connection_type(*data, token, *state.clock);
  }
  if (changed) broadcast_device_list(state);
  return DeviceConnection(DeviceConnection::Registration{state, std::move(token), cable});
}

void set_device_connected(DeviceConnection connection) {
  connection.reset();
}

bool update_connection_type(CompanionData& data, std::string_view token,
                            const runtime::Clock& clock) {
  const std::string key(token);
  std::optional<std::string_view> type;
  if (const auto counts = data.live_transports.find(key); counts != data.live_transports.end()) {
    type = connection_type_of(counts->second);
  }
  const auto entry = data.registry.find(key);
  if (entry == data.registry.end()) return false;
  records::Device& device = entry->second;
  const bool connected = type.has_value();
  const bool connected_changed =
      device.is_connected ? *device.is_connected != connected : connected;
  const std::optional<std::string> old_type = std::move(device.connection_type);
  device.connection_type =
      type ? std::optional<std::string>(std::string(*type)) : std::optional<std::string>();
  device.is_connected = connected;
  if (connected) device.last_seen_at = timestamp_text(clock);
  if (!connected_changed && old_type == device.connection_type) return false;
  rebuild_device_list(data);
  return true;
}

}  // namespace tessarix::state
