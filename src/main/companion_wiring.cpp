// Who does what in the companion, read top to bottom.
#include "main/companion_wiring.h"

#include <mutex>
#include <utility>

#include "cable/cable_status.h"
#include "camera/camera.h"
#include "camera/camera_messages.h"
#include "computer_link/computer_messages.h"
#include "computer_link/inbound_input.h"
#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_messages.h"
#include "dispatch/dispatcher.h"
#include "media/media_messages.h"
#include "obs/obs_requests.h"
#include "platform/clipboard.h"
#include "platform/desktop_duplication.h"
#include "platform/displays.h"
#include "platform/gamepad_bus.h"
#include "platform/hardware_encoders.h"
#include "platform/input_injection.h"
#include "platform/media_session.h"
#include "platform/screen_grabber.h"
#include "platform/shell_open.h"
#include "platform/usb_bus.h"
#include "platform/virtual_camera.h"
#include "remote_keyboard/input_messages.h"
#include "remote_keyboard/remote_keyboard.h"
#include "runtime/clock.h"
#include "second_screen/display_manager.h"
#include "second_screen/display_messages.h"
#include "second_screen/touch_input.h"
#include "server/lanes/trackpad_messages.h"
#include "trackpad/system_gesture.h"
#include "video/stream_facilities.h"
#include "video/video_streamer.h"

namespace tessarix::main {
namespace {

// A facility made by its factory at its first use, from whichever thread gets there first: the
// injector and the media session each log their backend when made, and that line belongs to the
// moment the facility is first needed, not to the start.
template <class Facility>
class MadeOnFirstUse {
 public:
  using Factory = std::shared_ptr<Facility> (*)();
  explicit MadeOnFirstUse(Factory factory) : factory_(factory) {}

  Facility& get() const {
    std::call_once(made_once_, [this] { made_ = factory_(); });
    return *made_;
  }

 private:
  Factory factory_;
  mutable std::once_flag made_once_;
  mutable std::shared_ptr<Facility> made_;
};

class FirstUseInputInjector final : public platform::InputInjector {
 public:
  platform::InjectionResult send_key_strokes(
      std::span<const platform::KeyStroke> strokes) override {
    return made_.get().send_key_strokes(strokes);
  }
  platform::InjectionResult send_mouse_inputs(
      std::span<const platform::MouseInputSpec> inputs) override {
    return made_.get().send_mouse_inputs(inputs);
  }
  bool set_cursor_position(platform::ScreenPoint point) override {
    return made_.get().set_cursor_position(point);
  }
  std::expected<platform::ScreenPoint, std::string> cursor_position() override {
    return made_.get().cursor_position();
  }
  platform::DesktopBounds desktop_bounds() override { return made_.get().desktop_bounds(); }
  std::expected<void, std::string> type_text(std::string_view text) override {
    return made_.get().type_text(text);
  }
  std::string_view backend_name() const override { return made_.get().backend_name(); }

 private:
  MadeOnFirstUse<platform::InputInjector> made_{platform::make_input_injector};
};

class FirstUseMediaSession final : public platform::MediaSession {
 public:
  std::optional<platform::NowPlaying> now_playing() override { return made_.get().now_playing(); }
  bool transport(platform::TransportCommand command) override {
    return made_.get().transport(command);
  }
  std::optional<platform::VolumeLevel> volume() override { return made_.get().volume(); }
  bool set_volume(platform::VolumeLevel level) override { return made_.get().set_volume(level); }
  std::string_view backend_name() const override { return made_.get().backend_name(); }

 private:
  MadeOnFirstUse<platform::MediaSession> made_{platform::make_media_session};
};

}  // namespace

state::PlatformFacilities make_platform_facilities() {
  return state::PlatformFacilities{
      .input_injector = std::make_shared<FirstUseInputInjector>(),
      .gamepad_bus = platform::make_gamepad_bus(),
      .media_session = std::make_shared<FirstUseMediaSession>(),
      .shell_opener = platform::make_shell_opener(),
      .clipboard = platform::make_clipboard(),
      .usb_bus = platform::make_usb_bus(),
      .displays = platform::make_displays(),
      // Looked for at each start of the phone camera (its first decoded picture): a computer
      // that never streams one never looks for a camera device, and a device added while the
      // program runs is used from the next start.
      .virtual_camera = platform::virtual_camera_made_at_each_start(platform::make_virtual_camera),
  };
}

std::shared_ptr<const state::Wiring> make_companion_wiring(runtime::BlockingPool& blocking,
                                                           boost::asio::io_context& io,
                                                           state::PlatformFacilities facilities) {
  // A family not added here keeps the dispatcher's stand-ins.
  auto messages = std::make_shared<server::MessageTable>();
  server::add_deck_message_handlers(*messages);
  server::add_trackpad_message_handlers(*messages);
  // The keyboard's and the system gestures' queues, one each for the process.
  auto keyboard = std::make_shared<trackpad::KeyboardWorker>();
  auto gestures = std::make_shared<trackpad::SystemGestureWorker>();
  server::add_input_message_handlers(*messages, keyboard);
  server::add_media_message_handlers(*messages);
  // One session table for the process, over the platform's displays and the input injector.
  std::shared_ptr<second_screen::DisplayManager> displays;
  if (facilities.displays && facilities.input_injector) {
    auto display_facilities =
        second_screen::default_display_facilities(facilities.displays, facilities.input_injector);
    // Each session's video: the session's monitor read from the desktop, OpenH264 on it.
    display_facilities.streamers = video::video_streamer_factory(video::default_streamer_facilities(
        facilities.displays, platform::make_screen_grabber, platform::make_hardware_encoders(),
        platform::make_desktop_duplicator()));
    displays = std::make_shared<second_screen::DisplayManager>(std::move(display_facilities));
  }

  // The computer-link family: acted on in the desktop program, whose set-up installs the link;
  // headless mode still answers a linked computer's question for its displays.
  computer_link::add_computer_message_handlers(*messages);

  // One camera for the process: the source, the decoder thread, the bridge and camera audio.
  camera::add_camera_message_handlers(*messages);
  auto camera = std::make_shared<camera::Camera>(
      camera::default_camera_facilities(runtime::system_clock(), facilities.virtual_camera, io));

  auto wiring = std::make_shared<state::Wiring>();
  if (displays) second_screen::wire_second_screen(*wiring, *messages, std::move(displays));
  wiring->messages = std::move(messages);
  wiring->blocking = &blocking;
  wiring->departure = state::DepartureObservers{
      .camera_device_gone = camera::broadcast_camera_status,
      .trackpad_client_mode_off = server::end_trackpad_mode_of,
      .release_held_input = computer_link::computer_link_release_held_input_step(),
      .release_remote_keys = server::release_remote_keys_step(keyboard),
      .cable_device_gone = second_screen::stop_sessions_of_disconnected_device,
  };
  wiring->media_command_sender = server::media_command_sender(facilities);
  auto obs_commands = std::make_shared<obs::ObsCommandSlot>();
  wiring->obs_action_runner = [obs_commands](const records::JsonValue& action) {
    return obs::run_obs_action(*obs_commands, action);
  };
  wiring->obs_commands = std::move(obs_commands);
  wiring->deck_action_check = [](const records::JsonValue& action) {
    return deck_actions::validate_deck_action(action);
  };
  // One record for the process: the cable transports write it, the desktop commands read it.
  wiring->cable_status = std::make_shared<cable::CableStatus>();
  wiring->system_key_forwarder = server::trackpad_system_key_forwarder(std::move(gestures));
  wiring->camera = std::move(camera);
  wiring->touch_batch = second_screen::handle_touch_input_message;
  wiring->camera_frame = camera::take_camera_media_frame;
  wiring->platform = std::move(facilities);
  return wiring;
}

void install_second_screen_frame_sink(const state::CompanionState& state) {
  if (!state.wiring || !state.wiring->displays) return;
  // The sink holds the route registry only, not the state that holds the wiring that holds it.
  second_screen::install_display_frame_sink(
      *state.wiring->displays,
      [routes = state.binary_routes](const std::string& token, std::vector<std::uint8_t> frame) {
        state::send_binary_to_route(*routes, token,
                                    std::make_shared<const state::BinaryFrame>(std::move(frame)));
      });
}

}  // namespace tessarix::main
