// The one bundle of shared handles (`CompanionState`) that every task, route, session and
// command holds a copy of, and its construction. Copying the bundle is cheap and shares every
// object. The data behind its "state" lock is in state/companion_data.h; the registry, pairing and
// snapshot operations that change it live beside it in this library.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records/client_event.h"
#include "records/computer_link_records.h"
#include "runtime/broadcast_channel.h"
#include "runtime/channel.h"
#include "runtime/named_lock.h"
#include "trackpad/trackpad_command.h"

namespace tessarix::clipboard {
struct ClipboardBridge;
}
namespace tessarix::gamepad {
struct GamepadWorker;
}
namespace tessarix::platform {
class DataProtection;
class NetworkInterfaces;
}  // namespace tessarix::platform
namespace tessarix::records {
struct SystemState;
}
namespace tessarix::runtime {
class Clock;
}
namespace tessarix::transport_security {
class TransportIdentity;
}

namespace tessarix::state {

struct Wiring;
using clipboard::ClipboardBridge;
using gamepad::GamepadWorker;
using trackpad::TrackpadCommand;
// What the trackpad worker does with each command (state/workers.h); tests hand in their own.
using TrackpadHandler = std::function<void(TrackpadCommand&&)>;

// Capacities of the two broadcast channels: up to this many messages wait for a slow receiver.
inline constexpr std::size_t kClientEventCapacity = 128;
inline constexpr std::size_t kRevocationCapacity = 32;

using SteadyInstant = std::chrono::steady_clock::time_point;

// What the "state" lock guards (state/companion_data.h): only the code that reads or changes it
// includes that header.
struct CompanionData;

using BinaryFrame = std::vector<std::uint8_t>;
// Each paired token's binary channel: made when a session first subscribes for the token and
// kept while the process runs, so a reconnecting session finds the same channel.
using BinaryRoutes = std::unordered_map<std::string, runtime::BroadcastSender<BinaryFrame>>;
using BinaryReceiver = runtime::BroadcastReceiver<BinaryFrame>;
// Frames a token's channel keeps for a session that is behind; older ones are skipped.
inline constexpr std::size_t kBinaryRouteCapacity = 64;
// The device tokens of the clients in trackpad mode.
using TrackpadClients = std::unordered_set<std::string>;

// One open encrypted UDP session.
struct FastLaneSession {
  std::array<std::uint8_t, 16> id{};
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 4> nonce_prefix{};
  std::string owner_token;
  // The connection the offer went out on; its end removes the session.
  std::string connection_id;
  SteadyInstant expires_at{};
};
using FastLaneSessions = std::vector<FastLaneSession>;

// What a linked computer says of itself in its "client.hello".
struct LinkedComputerHello {
  std::string computer_id;
  std::string computer_name;
  records::DisplayTopology topology;
  std::optional<records::ComputerLayout> layout;
};

// The computer link's relay: it publishes client messages on its own sending end of `events`,
// takes linked computers in from their sessions' hellos and lets them go when those end.
class ComputerEventRelay {
 public:
  virtual ~ComputerEventRelay() = default;
  virtual void attach_events(runtime::BroadcastSender<records::ClientEvent> events) = 0;
  // Called without the "state" lock; the link takes its own update lock. An error names why the
  // computer was refused.
  virtual std::expected<void, std::string> accept_linked_computer_hello(
      const LinkedComputerHello& hello, const std::string& token,
      const std::string& connection_id) = 0;
  // The session of `connection_id` (of the device `token`) ended: the computer it brought in, if
  // any, leaves the link. Called at the end of every session, a phone's too.
  virtual void drop_inbound_computer(const std::string& token,
                                     const std::string& connection_id) = 0;
};

// The fast lane's UDP port with the default base port 4177.
inline constexpr std::uint16_t kSecureTrackpadUdpPort = 4181;

struct CompanionState {
  std::shared_ptr<runtime::NamedLock<CompanionData>> state;  // "state"
  // The client event channel: every message for clients as its finished JSON text with its
  // routing facts.
  runtime::BroadcastSender<records::ClientEvent> events;
  std::shared_ptr<runtime::NamedLock<BinaryRoutes>> binary_routes;  // "binary route"
  // The revocation channel: the device token of every device that loses its pairing.
  runtime::BroadcastSender<std::string> revocations;
  std::shared_ptr<ClipboardBridge> clipboard;
  std::shared_ptr<GamepadWorker> gamepad;
  runtime::ChannelSender<TrackpadCommand> trackpad;
  std::shared_ptr<runtime::NamedLock<TrackpadClients>> trackpad_clients;  // "trackpad client"
  // The instant until which the trackpad counts as in use; none until the first event.
  std::shared_ptr<runtime::NamedLock<std::optional<SteadyInstant>>>
      trackpad_activity;  // "trackpad activity"
  // Deadline of a pending request to switch an Android phone into accessory mode.
  std::shared_ptr<runtime::NamedLock<std::optional<SteadyInstant>>>
      accessory_request;  // "Android AOA request"
  std::shared_ptr<const transport_security::TransportIdentity> transport_identity;
  std::shared_ptr<runtime::NamedLock<FastLaneSessions>> fast_lane_sessions;  // "fast lane"
  // The UDP port where the fast lane's receiver listens, which the offers name: set by the
  // server's start (the base port plus 4), the default base port's until then.
  std::shared_ptr<std::atomic<std::uint16_t>> fast_lane_port =
      std::make_shared<std::atomic<std::uint16_t>>(kSecureTrackpadUdpPort);
  // Empty until the desktop set-up installs the relay; stays empty in headless mode.
  std::shared_ptr<runtime::NamedLock<std::shared_ptr<ComputerEventRelay>>>
      computer_control;  // "computer control"

  // The facilities every timer and every stored credential go through, injected for tests.
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<platform::DataProtection> data_protection;
  // The computer's interface addresses, for the endpoints the desktop advertises.
  std::shared_ptr<platform::NetworkInterfaces> network_interfaces = nullptr;
  // Which capability does what (state/wiring.h), made once by the program's entry or a test.
  std::shared_ptr<const Wiring> wiring = nullptr;
  // The token of the device whose camera feeds the virtual camera; none without a source.
  std::shared_ptr<runtime::NamedLock<std::optional<std::string>>> camera_source =
      nullptr;  // "camera source"
};

struct CompanionStart {
  CompanionState state;
  // Made fresh at every start, never stored: the registry key of the built-in desktop device.
  std::string desktop_token;
};

struct CompanionStateOptions {
  std::shared_ptr<runtime::Clock> clock;                      // the system clock when empty
  std::shared_ptr<platform::DataProtection> data_protection;  // the platform's when empty
  // The trackpad worker over the process's input injector when empty; a handler (tests) instead
  // sees every command.
  TrackpadHandler trackpad_handler;
  // The platform's when empty.
  std::shared_ptr<platform::NetworkInterfaces> network_interfaces = nullptr;
  // A wiring of stand-ins and empty observers when empty.
  std::shared_ptr<const Wiring> wiring = nullptr;
};

// What the program stops with when its TLS identity can be neither loaded nor made, before the
// reason; the desktop mode says the same when it finds no configuration folder to claim.
inline constexpr std::string_view kIdentityFailure =
    "failed to initialize the Tessarix transport identity: ";

// Builds the bundle in its fixed order of steps; answers the text the program stops with.
std::expected<CompanionStart, std::string> try_new_companion_state(
    CompanionStateOptions options = {});
// The same, stopping the program on failure (once per process, at start).
CompanionStart new_companion_state(CompanionStateOptions options = {});

// Gives the relay its own sending end of `events`, then puts it in the computer-control slot,
// releasing whatever was there.
void register_computer_event_relay(const CompanionState& state,
                                   std::shared_ptr<ComputerEventRelay> relay);

// The registry `id` of the device whose camera feeds the virtual camera; none without a source,
// for an unknown token, and when the state lock is broken.
std::optional<std::string> camera_source_device(const CompanionState& state);

// One sample of the metrics sampler: every value of the system part; its `updated_at` is ignored
// (the store stamps the sample itself).
using MetricsSample = records::SystemState;

// Rounds the sample, stamps it and replaces the system part of the snapshot when it differs.
// The caller holds the state lock. True when the part was replaced.
bool store_system_metrics(CompanionData& data, const MetricsSample& sample,
                          const runtime::Clock& clock);

// Hands a finished binary frame to every session subscribed for `token`; lost when there is none.
void send_binary_to_client(const CompanionState& state, const std::string& token,
                           std::shared_ptr<const BinaryFrame> frame);

// The same over the route registry alone.
void send_binary_to_route(runtime::NamedLock<BinaryRoutes>& routes, const std::string& token,
                          std::shared_ptr<const BinaryFrame> frame);

// A new subscription to the token's binary channel, made (capacity kBinaryRouteCapacity) the
// first time the token asks. Frames sent before the subscription are not received.
BinaryReceiver route_binary_frame(const CompanionState& state, const std::string& token);

// Removes the token's binary channel from the registry: once the last sender copy is gone its
// receivers answer closed, so a session that owned it stops sending binary frames. Skipped when
// the "binary route" lock is broken.
void close_binary_route(const CompanionState& state, const std::string& token);

}  // namespace tessarix::state
