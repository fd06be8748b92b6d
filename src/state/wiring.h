// The one object that says which capability does what, made once at start-up by the program's
// entry (src/main) and reached from every copy of the state: the client message table, the
// platform facilities, the blocking pool, the departure observers and the small functions one
// capability lends another. Only forward declarations here: the state includes this header, so
// it stays light; each user includes the full header of the part it calls.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::runtime {
class BlockingPool;
}  // namespace tessarix::runtime

namespace tessarix::records {
class JsonValue;
class JsonObject;
struct MediaFrame;
}  // namespace tessarix::records

namespace tessarix::platform {
class InputInjector;
class GamepadBus;
class MediaSession;
class ShellOpener;
class Clipboard;
class UsbBus;
class Displays;
class VirtualCamera;
struct DesktopBounds;
}  // namespace tessarix::platform

namespace tessarix::server {
class MessageTable;
}  // namespace tessarix::server

namespace tessarix::obs {
class ObsCommandSlot;
}  // namespace tessarix::obs

namespace tessarix::cable {
class CableStatus;
}  // namespace tessarix::cable

namespace tessarix::second_screen {
class DisplayManager;
}  // namespace tessarix::second_screen

namespace tessarix::camera {
class Camera;
}  // namespace tessarix::camera

namespace tessarix::state {

struct CompanionState;

using DeviceStep = std::function<void(const CompanionState& state, const std::string& token)>;

// The steps of other capabilities that run when a device loses its pairing, its connection or its
// last cable, in the order the registry and the connection status run them. The owners live above
// the state, so the program's entry fills them in; an empty one does nothing.
struct DepartureObservers {
  // The camera: drop the device as camera source and announce it (broadcast_camera_status).
  DeviceStep camera_device_gone;
  // The server: end the device's trackpad client mode (state::leave_trackpad_mode).
  DeviceStep trackpad_client_mode_off;
  // The computer link: let go of the keys and buttons held for that computer (release_held_input).
  DeviceStep release_held_input;
  // The remote keyboard: let go of the keys the device holds down (release_remote_keys_of).
  DeviceStep release_remote_keys;
  // The second screen: end the device's cable-bound sessions after its last cable closed
  // (stop_sessions_of_disconnected_device).
  DeviceStep cable_device_gone;
};

// One media or volume command by name ("play_pause", "next", "previous", "volume_up",
// "volume_down", "mute"); true when the system handled it. Blocking.
using MediaCommandSender = std::function<bool(std::string_view command)>;
// One OBS deck action (the whole action object); success or an error text. Blocking.
using ObsActionRunner =
    std::function<std::expected<void, std::string>(const records::JsonValue& action)>;
// The check of one deck action's own fields ("deck action has no type", the URL, hotkey and target
// rules); empty lets every action pass its own fields.
using DeckActionCheck = std::function<std::expected<void, std::string>(const records::JsonValue&)>;
// How a trackpad system gesture hands its key word on; empty answers that the worker is missing.
using SystemKeyForwarder = std::function<std::expected<void, std::string>(std::string_view key)>;

// The display a device's active second screen shows (the primary when it mirrors); none without
// one. Lent by the second screen to the trackpad's touch-down.
using StreamDisplayLookup =
    std::function<std::optional<platform::DesktopBounds>(std::string_view token)>;

// How many second-screen sessions are live. Lent by the second screen to the media refresh and
// the metrics broadcast, which rest while one runs: the stream's capture and encoding want the
// processor, and the phone that shows it is not looking at the panels.
using SecondScreenSessionCount = std::function<std::size_t()>;

// Where a device's "touch.input" batch ends: its second screen, when it has one. Lent by the
// second screen to the cable, whose media frames carry the phone's touches.
using TouchBatchTaker = std::function<void(const CompanionState& state, const std::string& token,
                                           const records::JsonObject& batch)>;
// Where a device's camera pictures and microphone sound go (a media frame of kind 1 or 2, its
// header read). Lent by the camera to the cable.
using CameraFrameTaker = std::function<void(const CompanionState& state, const std::string& token,
                                            const records::MediaFrame& frame)>;

// The operating system's facilities, chosen once by the program's entry (tests pass stand-ins).
// A facility left empty is one the process does not drive.
struct PlatformFacilities {
  std::shared_ptr<platform::InputInjector> input_injector;
  std::shared_ptr<platform::GamepadBus> gamepad_bus;
  std::shared_ptr<platform::MediaSession> media_session;
  std::shared_ptr<platform::ShellOpener> shell_opener;
  std::shared_ptr<platform::Clipboard> clipboard;
  // The USB bus of the Android accessory cable.
  std::shared_ptr<platform::UsbBus> usb_bus;
  // The monitors and the virtual display of the second screen.
  std::shared_ptr<platform::Displays> displays;
  // Where the phone camera's pictures become a webcam of this computer.
  std::shared_ptr<platform::VirtualCamera> virtual_camera;
};

struct Wiring {
  // The handler of every incoming client message type; stand-ins where none is given.
  std::shared_ptr<const server::MessageTable> messages;
  PlatformFacilities platform;
  // The runtime's one pool for blocking work; it outlives every state copy that can reach it.
  runtime::BlockingPool* blocking = nullptr;
  DepartureObservers departure;
  MediaCommandSender media_command_sender;
  ObsActionRunner obs_action_runner;
  // Where the OBS client started over this wiring leaves its command channel's sending end, for
  // the settings it must hear about; empty where no client can start.
  std::shared_ptr<obs::ObsCommandSlot> obs_commands;
  // The cable transports' counters and last errors; empty where no cable transport can start.
  std::shared_ptr<cable::CableStatus> cable_status;
  DeckActionCheck deck_action_check;
  SystemKeyForwarder system_key_forwarder;
  // The second screen's session table; empty where no second screen can start.
  std::shared_ptr<second_screen::DisplayManager> displays;
  StreamDisplayLookup stream_display;
  // Empty where no second screen can start: then none is ever live.
  SecondScreenSessionCount second_screen_sessions;
  // The phone camera; empty where no camera can start.
  std::shared_ptr<camera::Camera> camera;
  // What a cable's media frames reach; a frame whose taker is empty is dropped.
  TouchBatchTaker touch_batch;
  CameraFrameTaker camera_frame;
};

// The pool and the facilities of the wiring. A wiring made without the one asked for is a
// programming error of whoever made it, and stops the program.
runtime::BlockingPool& blocking_pool(const Wiring& wiring);
platform::InputInjector& input_injector(const Wiring& wiring);
platform::ShellOpener& shell_opener(const Wiring& wiring);
platform::MediaSession& media_session(const Wiring& wiring);

}  // namespace tessarix::state
