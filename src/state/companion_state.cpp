// Construction of the companion state in its fixed order of steps, and the small operations on
// the bundle.
#include "state/companion_state.h"

#include <cmath>
#include <utility>

#include "platform/network_interfaces.h"
#include "runtime/fatal.h"
#include "runtime/files.h"
#include "runtime/random.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/stored_state.h"
#include "state/timestamp.h"
#include "transport_security/transport_identity.h"

namespace tessarix::state {
namespace {

constexpr std::string_view kRandomFailure = "could not retrieve random bytes for uuid: ";

// Two fresh version-4 UUIDs as 32 hex digits each, joined: 64 lower-case hex characters.
std::expected<std::string, std::string> make_desktop_token() {
  auto first = runtime::new_uuid_v4();
  if (!first) return std::unexpected(std::string(kRandomFailure) + first.error());
  auto second = runtime::new_uuid_v4();
  if (!second) return std::unexpected(std::string(kRandomFailure) + second.error());
  return first->simple() + second->simple();
}

template <class T>
std::shared_ptr<runtime::NamedLock<T>> named(std::string name, T value = T{}) {
  return std::make_shared<runtime::NamedLock<T>>(std::move(name), std::move(value));
}

// One decimal place: multiply by 10 in single precision, round half away from zero, divide.
float one_decimal(float value) {
  return std::round(value * 10.0f) / 10.0f;
}

std::optional<float> one_decimal(std::optional<float> value) {
  if (!value) return std::nullopt;
  return one_decimal(*value);
}

}  // namespace

std::expected<CompanionStart, std::string> try_new_companion_state(CompanionStateOptions options) {
  if (!options.clock) options.clock = runtime::system_clock();
  if (!options.data_protection) options.data_protection = platform::make_data_protection();
  if (!options.network_interfaces) {
    options.network_interfaces = platform::make_network_interfaces();
  }
  if (!options.wiring) options.wiring = std::make_shared<const Wiring>();

  auto events = runtime::make_broadcast_channel<records::ClientEvent>(kClientEventCapacity);
  auto revocations = runtime::make_broadcast_channel<std::string>(kRevocationCapacity);

  auto desktop_token = make_desktop_token();
  if (!desktop_token) return std::unexpected(desktop_token.error());

  auto clipboard = start_clipboard_bridge(events, options.wiring->platform.clipboard);
  if (!clipboard) return std::unexpected(clipboard.error());
  set_clipboard_consent(**clipboard, read_clipboard_sharing_consent());

  auto identity = transport_security::load_transport_identity(config_dir());
  if (!identity) return std::unexpected(std::string(kIdentityFailure) + identity.error());
  // The stores' writes that an earlier run did not finish; the folder exists once the identity
  // stands.
  if (const auto folder = config_dir()) (void)runtime::remove_orphaned_temporaries(*folder);

  auto data = load_stored_state(*desktop_token, *options.clock, *options.data_protection,
                                options.wiring->deck_action_check);

  auto gamepad = start_gamepad_worker(options.wiring->platform.gamepad_bus,
                                      options.wiring->platform.input_injector);
  if (!gamepad) return std::unexpected(gamepad.error());
  auto trackpad = start_trackpad_worker(std::move(options.trackpad_handler), *options.wiring);
  if (!trackpad) return std::unexpected(trackpad.error());

  CompanionState state{
      .state = named<CompanionData>("state", std::move(data)),
      .events = std::move(events),
      .binary_routes = named<BinaryRoutes>("binary route"),
      .revocations = std::move(revocations),
      .clipboard = std::move(*clipboard),
      .gamepad = std::move(*gamepad),
      .trackpad = std::move(*trackpad),
      .trackpad_clients = named<TrackpadClients>("trackpad client"),
      .trackpad_activity = named<std::optional<SteadyInstant>>("trackpad activity"),
      .accessory_request = named<std::optional<SteadyInstant>>("Android AOA request"),
      .transport_identity = std::move(*identity),
      .fast_lane_sessions = named<FastLaneSessions>("fast lane"),
      .computer_control = named<std::shared_ptr<ComputerEventRelay>>("computer control"),
      .clock = std::move(options.clock),
      .data_protection = std::move(options.data_protection),
      .network_interfaces = std::move(options.network_interfaces),
      .wiring = std::move(options.wiring),
      .camera_source = named<std::optional<std::string>>("camera source"),
  };

  return CompanionStart{std::move(state), std::move(*desktop_token)};
}

CompanionStart new_companion_state(CompanionStateOptions options) {
  auto start = try_new_companion_state(std::move(options));
  if (!start) runtime::stop_program(start.error());
  return std::move(*start);
}

void register_computer_event_relay(const CompanionState& state,
                                   std::shared_ptr<ComputerEventRelay> relay) {
  relay->attach_events(state.events);
  std::shared_ptr<ComputerEventRelay> previous;
  {
    auto slot = state.computer_control->lock();
    previous = std::exchange(*slot, std::move(relay));
  }
}

std::optional<std::string> camera_source_device(const CompanionState& state) {
  const std::optional<std::string> token = *state.camera_source->lock();
  if (!token) return std::nullopt;
  auto data = state.state->try_lock_unpoisoned();
  if (!data) return std::nullopt;
  const auto found = (*data)->registry.find(*token);
  if (found == (*data)->registry.end()) return std::nullopt;
  return found->second.id;
}

bool store_system_metrics(CompanionData& data, const MetricsSample& sample,
                          const runtime::Clock& clock) {
  records::SystemState next{
      .cpu_percent = one_decimal(sample.cpu_percent),
      .memory_used_bytes = sample.memory_used_bytes,
      .memory_total_bytes = sample.memory_total_bytes,
      .memory_percent = one_decimal(sample.memory_percent),
      .network_rx_bytes_per_sec = sample.network_rx_bytes_per_sec,
      .network_tx_bytes_per_sec = sample.network_tx_bytes_per_sec,
      .cpu_temperature_celsius = one_decimal(sample.cpu_temperature_celsius),
      .gpu_temperature_celsius = one_decimal(sample.gpu_temperature_celsius),
      .battery_percent = one_decimal(sample.battery_percent),
      .battery_is_charging = sample.battery_is_charging,
      .power_source = sample.power_source,
      .updated_at = timestamp_text(clock),
  };
  if (next == data.snapshot.system) return false;
  data.snapshot.system = std::move(next);
  return true;
}

void send_binary_to_client(const CompanionState& state, const std::string& token,
                           std::shared_ptr<const BinaryFrame> frame) {
  send_binary_to_route(*state.binary_routes, token, std::move(frame));
}

void send_binary_to_route(runtime::NamedLock<BinaryRoutes>& routes, const std::string& token,
                          std::shared_ptr<const BinaryFrame> frame) {
  std::optional<runtime::BroadcastSender<BinaryFrame>> route;
  {
    auto locked = routes.lock();
    const auto found = locked->find(token);
    if (found == locked->end()) return;
    route = found->second;
  }
  (void)route->send_shared(std::move(frame));
}

BinaryReceiver route_binary_frame(const CompanionState& state, const std::string& token) {
  auto routes = state.binary_routes->lock();
  auto found = routes->find(token);
  if (found == routes->end()) {
    found =
        routes->emplace(token, runtime::make_broadcast_channel<BinaryFrame>(kBinaryRouteCapacity))
            .first;
  }
  return found->second.subscribe();
}

void close_binary_route(const CompanionState& state, const std::string& token) {
  std::optional<runtime::BroadcastSender<BinaryFrame>> closing;
  {
    auto routes = state.binary_routes->try_lock_unpoisoned();
    if (!routes) return;
    const auto found = (*routes)->find(token);
    if (found == (*routes)->end()) return;
    closing = std::move(found->second);
    (*routes)->erase(found);
  }
  // Dropped here, outside the lock, where the waiting receivers are woken.
}

}  // namespace tessarix::state
