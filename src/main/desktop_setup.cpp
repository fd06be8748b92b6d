// The set-up steps the commands rely on, in their order.
#include "main/desktop_setup.h"

#include <utility>

#include "camera/camera.h"
#include "commands/service_start.h"
#include "commands/shell_application.h"
#include "computer_link/computer_link.h"
#include "deck_actions/deck_icons.h"
#include "main/companion_wiring.h"
#include "platform/windows_components.h"
#include "second_screen/display_manager.h"
#include "state/companion_state.h"
#include "state/config_folder.h"
#include "state/pairing.h"

namespace tessarix::main {
namespace {

// Never destroyed: the detached worker threads keep using the facilities until the process
// exits (as in headless mode).
const state::PlatformFacilities* desktop_facilities = nullptr;

}  // namespace

std::shared_ptr<commands::DesktopCommands> setup_desktop_commands(
    server::ServerRuntime& server_runtime, std::vector<std::string> arguments,
    DesktopSetupOptions options) {
  if (!options.facilities && desktop_facilities == nullptr) {
    desktop_facilities = new state::PlatformFacilities(make_platform_facilities());
  }
  const state::PlatformFacilities& platform =
      options.facilities ? *options.facilities : *desktop_facilities;
  state::CompanionStateOptions state_options;
  state_options.wiring =
      make_companion_wiring(server_runtime.blocking(), server_runtime.io(), platform);
  auto started = state::new_companion_state(std::move(state_options));
  // The camera publisher and its bridge exist from start-up on.
  if (started.state.wiring->camera) started.state.wiring->camera->publisher();
  install_second_screen_frame_sink(started.state);
  // A first virtual monitor that an earlier run left as the primary is demoted.
  if (started.state.wiring->displays) {
    second_screen::recover_primary_display_at_startup(*started.state.wiring->displays);
  }
  deck_actions::load_stored_custom_icons(started.state);
  // The stored links, the arrangement and a link task per linked computer; then what follows
  // the computer in control and switches the capture on when a linked computer comes online.
  const auto link =
      computer_link::start_computer_link(started.state,
                                         computer_link::ComputerLinkSetup{
                                             .protection = started.state.data_protection,
                                             .displays = platform.displays,
                                             .injector = platform.input_injector,
                                             .executor = server_runtime.io().get_executor(),
                                             .desktop_id = state::desktop_id(),
                                             .display_name = state::local_desktop_name(),
                                             .capture_source = std::move(options.capture_source),
                                             .pairing_network =
                                                 computer_link::real_pairing_network(),
                                         });
  commands::spawn_background_watches(
      server_runtime.io().get_executor(), commands::capture_link_watch(link->capture()),
      computer_link::take_control_target_receiver(link->connections()), server_runtime.blocking(),
      options.computer_sessions_period);

  auto facilities = std::make_shared<commands::DesktopFacilities>();
  facilities->windows = platform::make_windows_components();
  auto endpoint = commands::make_server_endpoint(started.state, started.desktop_token);
  auto commands = std::make_shared<commands::DesktopCommands>(commands::DesktopCommands{
      .endpoint = std::move(endpoint),
      .pairing = started.state,
      .runtime = {},
      .app = commands::make_shell_application(commands::autostart_folder(), std::move(arguments)),
      .tasks = server_runtime.io().get_executor(),
      .launch_server = commands::server_launcher(server_runtime, options.listen_address),
      .inspect_setup = commands::start_up_checks(facilities->windows),
      .start_wait = {},
      .facilities = std::move(facilities),
      .application_chooser = std::move(options.application_chooser),
  });
  if (options.start_services) {
    commands::start_companion_services_once(commands->runtime, std::move(started.state),
                                            commands->launch_server);
  }
  return commands;
}

}  // namespace tessarix::main
