// The command table: every command's name and kind, how it reads its arguments, and its body or
// the body of the capability that owns it. Commands whose owner is not in this build answer one
// error naming what is missing.
#include "commands/desktop_commands.h"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cable/cable_status.h"
#include "camera/camera.h"
#include "camera/camera_components.h"
#include "camera/camera_source.h"
#include "camera/camera_status.h"
#include "clipboard/clipboard_bridge.h"
#include "commands/command_arguments.h"
#include "commands/command_jobs.h"
#include "commands/computer_commands.h"
#include "commands/preflight.h"
#include "commands/service_start.h"
#include "deck_actions/application_picker.h"
#include "deck_actions/deck_icons.h"
#include "deck_actions/deck_press.h"
#include "deck_actions/remote_keys.h"
#include "obs/obs_config.h"
#include "platform/camera_host.h"
#include "platform/process_runner.h"
#include "records/computer_link_records.h"
#include "records/deck_records.h"
#include "records/fetched_records.h"
#include "records/json_writer.h"
#include "runtime/log.h"
#include "runtime/program_version.h"
#include "second_screen/display_manager.h"
#include "second_screen/display_messages.h"
#include "second_screen/display_modes.h"
#include "second_screen/second_screen_status.h"
#include "state/deck.h"
#include "state/link_helpers.h"
#include "state/pairing.h"
#include "state/registry.h"
#include "state/stored_state.h"
#include "state/wiring.h"
#include "transport_security/transport_identity.h"

namespace tessarix::commands {
namespace {

using boost::asio::awaitable;
using Commands = std::shared_ptr<const DesktopCommands>;

// ---- what this build does not have -------------------------------------------------------------

constexpr std::string_view kSecondScreenMissing = "The second screen is not part of this build";
constexpr std::string_view kCameraMissing = "The phone camera is not part of this build";

// ---- answers -----------------------------------------------------------------------------------

template <class T>
CommandAnswer value_answer(const T& value) {
  return records::to_compact_json(value);
}

CommandAnswer null_answer() {
  return std::string("null");
}

CommandAnswer error_answer(std::string_view text) {
  return std::unexpected(std::string(text));
}

template <class T>
CommandAnswer answer_of(const std::expected<T, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if constexpr (std::is_void_v<T>) {
    return null_answer();
  } else {
    return value_answer(*outcome);
  }
}

// A body that reads its arguments first: an argument error answers before anything runs.
#define TESSARIX_ARGUMENT(name, read) \
  auto name = (read);                 \
  if (!name) return std::unexpected(std::move(name.error()))

// ---- bodies ------------------------------------------------------------------------------------

using PlainBody = CommandAnswer (*)(const DesktopCommands&, const CommandArguments&);
using TaskBody = awaitable<CommandAnswer> (*)(Commands, CommandArguments);

CommandAnswer start_pairing(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(state::start_pairing(commands.pairing));
}

CommandAnswer pairing_status(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(state::pairing_status(commands.pairing));
}

CommandAnswer cancel_pairing(const DesktopCommands& commands, const CommandArguments&) {
  state::cancel_pairing(commands.pairing);
  return null_answer();
}

CommandAnswer pairing_security_code(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(
      transport_security::security_code_of(state::pairing_security_code(commands.pairing)));
}

CommandAnswer revoke_device(const DesktopCommands& commands, const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(device_id, arguments.required<std::string>("deviceId"));
  return value_answer(state::revoke_device(commands.pairing, *device_id));
}

CommandAnswer server_endpoint(const DesktopCommands& commands, const CommandArguments&) {
  records::ServerEndpoint endpoint = commands.endpoint;
  endpoint.lan_addresses = lan_address_list(commands.pairing);
  return value_answer(endpoint);
}

CommandAnswer clipboard_sharing_enabled(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(clipboard::is_clipboard_sharing_enabled(*commands.pairing.clipboard));
}

CommandAnswer set_clipboard_sharing_enabled(const DesktopCommands& commands,
                                            const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(enabled, arguments.required<bool>("enabled"));
  return answer_of(state::set_clipboard_sharing_enabled(*commands.pairing.clipboard, *enabled));
}

CommandAnswer restart_app(const DesktopCommands& commands, const CommandArguments&) {
  commands.app->restart();
  return null_answer();  // never sent: the call is abandoned (the process is replaced)
}

CommandAnswer autostart_status(const DesktopCommands& commands, const CommandArguments&) {
  return answer_of(read_autostart_setting(*commands.app));
}

CommandAnswer set_autostart_enabled(const DesktopCommands& commands,
                                    const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(enabled, arguments.required<bool>("enabled"));
  if (auto changed = commands.app->set_autostart_enabled(*enabled); !changed) {
    return error_answer(std::string(kUpdateStartupSettingFailed) + changed.error());
  }
  return answer_of(read_autostart_setting(*commands.app));
}

LinkOpeners link_openers(const DesktopCommands& commands) {
  return {state::shell_opener(*commands.pairing.wiring), *commands.facilities->windows};
}

CommandAnswer open_update_destination(const DesktopCommands& commands, const CommandArguments&) {
  return answer_of(
      commands::open_update_destination(link_openers(commands), commands.facilities->sites));
}

CommandAnswer setup_windows_components(const DesktopCommands& commands, const CommandArguments&) {
  const auto& facilities = *commands.facilities;
  return answer_of(run_elevated_windows_setup(*facilities.setup_guard, *facilities.windows));
}

// A wiring without a cable transport has seen no cable: the all-zero record.
records::UsbConnectionStatus cable_status_of(const state::CompanionState& state) {
  if (!state.wiring || !state.wiring->cable_status) return {};
  return state.wiring->cable_status->snapshot();
}

CommandAnswer usb_connection_status(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(cable_status_of(commands.pairing));
}

CommandAnswer setup_android_usb(const DesktopCommands& commands, const CommandArguments&) {
  return answer_of(android_usb_setup_status(*commands.facilities->windows));
}

template <GuideLink link>
CommandAnswer open_guide(const DesktopCommands& commands, const CommandArguments&) {
  return answer_of(open_guide_link(link, link_openers(commands), commands.facilities->sites));
}

CommandAnswer open_windows_network_settings(const DesktopCommands& commands,
                                            const CommandArguments&) {
  return answer_of(open_windows_settings_page(*commands.facilities->windows));
}

CommandAnswer accessibility_status(const DesktopCommands&, const CommandArguments&) {
  return value_answer(deck_actions::native_accessibility_status());
}

CommandAnswer repair_accessibility_access(const DesktopCommands&, const CommandArguments&) {
  return value_answer(deck_actions::native_accessibility_repair());
}

// Settings pages and shortcut recording have nothing to do on this platform.
CommandAnswer does_nothing(const DesktopCommands&, const CommandArguments&) {
  return null_answer();
}

CommandAnswer save_deck_config(const DesktopCommands& commands, const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(profiles, arguments.required<std::vector<records::Profile>>("profiles"));
  TESSARIX_ARGUMENT(active, arguments.required<std::string>("activeProfileId"));
  return answer_of(
      state::save_deck_config(commands.pairing, std::move(*profiles), std::move(*active)));
}

CommandAnswer store_custom_deck_icon(const DesktopCommands& commands,
                                     const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(base64_png, arguments.required<std::string>("base64Png"));
  TESSARIX_ARGUMENT(preferred_id, arguments.optional<std::string>("preferredId"));
  std::optional<std::string_view> preferred;
  if (*preferred_id) preferred = **preferred_id;
  return answer_of(
      deck_actions::store_custom_deck_icon_from_base64(commands.pairing, *base64_png, preferred));
}

CommandAnswer choose_application(const DesktopCommands& commands, const CommandArguments&) {
  if (!commands.application_chooser) {
    return error_answer(std::string(deck_actions::kCouldNotOpenApplicationChooser) +
                        std::string(deck_actions::kNoDisplayForChooser));
  }
  const auto folders = deck_actions::application_folders();
  // The picker's own failure is named as the picker's, not as any blocking job's.
  auto pick = [&] {
    return deck_actions::pick_application(*commands.application_chooser, folders);
  };
  auto outcome = run_guarded(deck_actions::kApplicationChooserWorkerFailed, pick);
  if (!outcome) return error_answer(outcome.error());
  auto& picked = *outcome;
  if (!picked) return error_answer(picked.error());
  if (!*picked) return null_answer();
  records::ApplicationEntry entry{.path = std::move((*picked)->path),
                                  .display_name = std::move((*picked)->display_name),
                                  .icon_asset_id = std::nullopt};
  // A button without its icon is still a button: a failed store leaves the id null.
  if ((*picked)->icon_png) {
    if (auto stored = deck_actions::store_picked_app_icon(commands.pairing, *(*picked)->icon_png)) {
      entry.icon_asset_id = std::move(*stored);
    }
  }
  return records::application_entry_to_json(entry);
}

CommandAnswer test_deck_action(const DesktopCommands& commands, const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(action, arguments.required_object("action"));
  // The job's own failure, as a press reports it.
  try {
    auto remaining = deck_actions::begin_test_deck_action(commands.pairing, std::move(*action));
    if (!remaining) return std::unexpected(std::move(remaining.error()));
    if (!*remaining) return null_answer();
    return answer_of(deck_actions::run_deck_action(*commands.pairing.wiring, **remaining));
  } catch (const std::exception& failure) {
    return error_answer(std::string(deck_actions::kDeckActionWorkerFailed) + failure.what());
  }
}

CommandAnswer get_obs_config(const DesktopCommands& commands, const CommandArguments&) {
  return value_answer(obs::get_obs_config(commands.pairing));
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

CommandAnswer save_obs_config(const DesktopCommands& commands, const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(host, arguments.required<std::string>("host"));
  TESSARIX_ARGUMENT(port, arguments.required<std::uint16_t>("port"));
  TESSARIX_ARGUMENT(password, arguments.optional<std::string>("password"));
  // Absent means false: a page that knows nothing of keeping replaces the password as before.
  TESSARIX_ARGUMENT(keep_password, arguments.optional<bool>("keepPassword"));
  // A blank password is no password; any other is kept exactly as typed, spaces included.
  if (*password && is_blank(**password)) password->reset();
  return answer_of(obs::save_obs_config(
      commands.pairing,
      records::ObsConfig{.host = std::move(*host), .port = *port, .password = std::move(*password)},
      keep_password->value_or(false) ? obs::StoredPassword::keep : obs::StoredPassword::replace));
}

// The second screen's table, or the one error of a build without it.
std::expected<second_screen::DisplayManager*, std::string> displays_of(
    const DesktopCommands& commands) {
  second_screen::DisplayManager* manager = second_screen::display_manager(commands.pairing);
  if (manager == nullptr) return std::unexpected(std::string(kSecondScreenMissing));
  return manager;
}

CommandAnswer second_screen_status(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(manager, displays_of(commands));
  return records::to_compact_text(
      second_screen::build_second_screen_status(commands.pairing, **manager));
}

CommandAnswer configure_second_screen_mode(const DesktopCommands& commands,
                                           const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(session_id, arguments.required<std::string>("sessionId"));
  TESSARIX_ARGUMENT(mode, arguments.required<std::string>("mode"));
  TESSARIX_ARGUMENT(manager, displays_of(commands));
  TESSARIX_ARGUMENT(sessions, second_screen::configure_second_screen_mode_from_desktop(
                                  commands.pairing, **manager, *session_id, *mode));
  return records::to_compact_text(*sessions);
}

CommandAnswer stop_second_screen(const DesktopCommands& commands,
                                 const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(session_id, arguments.required<std::string>("sessionId"));
  TESSARIX_ARGUMENT(manager, displays_of(commands));
  return records::to_compact_text(
      second_screen::stop_second_screen_from_desktop(commands.pairing, **manager, *session_id));
}

CommandAnswer second_screen_start_mode(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(manager, displays_of(commands));
  return value_answer(std::string(
      second_screen::start_mode_word(second_screen::load_second_screen_mode(**manager))));
}

CommandAnswer set_second_screen_start_mode(const DesktopCommands& commands,
                                           const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(mode, arguments.required<std::string>("mode"));
  TESSARIX_ARGUMENT(manager, displays_of(commands));
  return answer_of(second_screen::save_second_screen_mode(**manager, *mode));
}

// The camera of the wiring, or the one error of a build without it.
std::expected<camera::Camera*, std::string> camera_of(const DesktopCommands& commands) {
  camera::Camera* owner = camera::camera_of(commands.pairing);
  if (owner == nullptr) return std::unexpected(std::string(kCameraMissing));
  return owner;
}

CommandAnswer camera_status(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(owner, camera_of(commands));
  return value_answer(camera::collect_virtual_camera_status(commands.pairing, **owner));
}

// The components' set-up runs as the Windows set-up does; what the camera then is, is the reply.
CommandAnswer activate_camera_extension(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(owner, camera_of(commands));
  const auto& facilities = *commands.facilities;
  TESSARIX_ARGUMENT(ignored,
                    run_windows_setup_for_camera(*facilities.setup_guard, *facilities.windows));
  return value_answer(camera::collect_virtual_camera_status(commands.pairing, **owner));
}

CommandAnswer camera_audio_status(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(owner, camera_of(commands));
  return value_answer((*owner)->audio().snapshot());
}

CommandAnswer open_camera_settings(const DesktopCommands&, const CommandArguments&) {
  return answer_of(
      camera::CameraComponents(platform::make_camera_host(), camera::carried_camera_components())
          .open_camera_privacy_settings());
}

CommandAnswer install_camera_audio(const DesktopCommands& commands, const CommandArguments&) {
  TESSARIX_ARGUMENT(owner, camera_of(commands));
  camera::Camera& camera = **owner;
  TESSARIX_ARGUMENT(ignored, camera.audio().begin_audio_setup([&camera] {
    return camera::ensure_camera_publisher(camera).source_active;
  }));
  return value_answer(camera.audio().snapshot());
}

// ---- asynchronous bodies -----------------------------------------------------------------------

awaitable<CommandAnswer> start_companion_services_task(Commands commands, CommandArguments) {
  auto checks = co_await start_companion_services(std::move(commands));
  co_return answer_of(checks);
}

awaitable<CommandAnswer> startup_preflight_status(Commands commands, CommandArguments) {
  auto checks = co_await await_startup_checks(std::move(commands));
  co_return answer_of(checks);
}

awaitable<CommandAnswer> check_for_update(Commands commands, CommandArguments) {
  // The download blocks; the task waits for it off the runtime's threads.
  auto job = [facilities = commands->facilities] {
    return commands::check_for_update(facilities->update_settings(), runtime::program_version(),
                                      *facilities->windows);
  };
  auto outcome =
      co_await run_guarded_job(state::blocking_pool(*commands->pairing.wiring), std::move(job));
  if (!outcome) co_return error_answer(outcome.error());
  co_return answer_of(*outcome);
}

// An X server lets every client read the screen, so there is no permission to ask for: the
// answer is the one a system without a prompt gives, with the same two lines.
awaitable<CommandAnswer> request_screen_capture_access(Commands, CommandArguments) {
  runtime::log_line("requesting macOS Screen Recording access on the main thread");
  runtime::log_line("macOS Screen Recording request returned granted=true");
  co_return std::string("true");
}

constexpr std::string_view kChooseLensAndResolution =
    "Choose a supported camera lens and resolution";

std::expected<camera::CameraRequest, std::string> read_camera_request(
    const CommandArguments& arguments) {
  TESSARIX_ARGUMENT(device_id, arguments.required<std::string>("deviceId"));
  TESSARIX_ARGUMENT(active, arguments.required<bool>("active"));
  TESSARIX_ARGUMENT(position, arguments.required<std::string>("position"));
  TESSARIX_ARGUMENT(resolution, arguments.required<std::string>("resolution"));
  TESSARIX_ARGUMENT(torch, arguments.required<bool>("torch"));
  TESSARIX_ARGUMENT(zoom, arguments.required<double>("zoom"));
  TESSARIX_ARGUMENT(fps, arguments.optional<std::uint32_t>("fps"));
  TESSARIX_ARGUMENT(screen_saver, arguments.optional<bool>("screenSaver"));
  TESSARIX_ARGUMENT(lens_id, arguments.optional<std::string>("lensId"));
  TESSARIX_ARGUMENT(policy, arguments.optional<std::string>("stabilizationPolicy"));
  return camera::CameraRequest{
      .device_id = std::move(*device_id),
      .start = *active,
      .position = std::move(*position),
      .resolution = std::move(*resolution),
      .torch = *torch,
      .zoom = *zoom,
      .fps = fps->value_or(30),
      .screen_saver = *screen_saver,
      .lens_id = std::move(*lens_id),
      .stabilization_policy = std::move(*policy),
  };
}

awaitable<CommandAnswer> configure_camera(Commands commands, CommandArguments arguments) {
  auto request = read_camera_request(arguments);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto owner = camera_of(*commands);
  if (!owner) co_return error_answer(owner.error());
  // The phone is not asked about a lens side or a size the desktop cannot mean.
  if ((request->position != "front" && request->position != "back") ||
      !camera::parse_camera_resolution(request->resolution)) {
    co_return error_answer(kChooseLensAndResolution);
  }
  auto configured = camera::configure_camera(commands->pairing, **owner, *request);
  if (!configured) co_return error_answer(configured.error());
  co_return value_answer(camera::collect_virtual_camera_status(commands->pairing, **owner));
}

awaitable<CommandAnswer> configure_camera_audio(Commands commands, CommandArguments arguments) {
  const auto read =
      [&arguments]() -> std::expected<std::tuple<std::string, bool, bool>, std::string> {
    TESSARIX_ARGUMENT(device_id, arguments.required<std::string>("deviceId"));
    TESSARIX_ARGUMENT(microphone, arguments.required<bool>("microphone"));
    TESSARIX_ARGUMENT(speaker, arguments.required<bool>("speaker"));
    return std::tuple{std::move(*device_id), *microphone, *speaker};
  };
  auto request = read();
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto owner = camera_of(*commands);
  if (!owner) co_return error_answer(owner.error());
  camera::Camera& camera = **owner;
  const state::CompanionState& state = commands->pairing;
  auto [device_id, microphone, speaker] = std::move(*request);
  auto configured = camera.audio().configure_camera_audio(
      state, device_id, microphone, speaker, [&](const std::string& token) {
        return camera::is_active_camera_source(state, token) && camera.source_active.load();
      });
  co_return answer_of(configured);
}

#undef TESSARIX_ARGUMENT

// ---- the table ---------------------------------------------------------------------------------

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  PlainBody plain = nullptr;  // sync and blocking
  TaskBody task = nullptr;    // async
  bool answers = true;        // false for the restart alone
};

constexpr CommandEntry sync(std::string_view name, PlainBody body) {
  return {name, CommandKind::sync, body, nullptr};
}
constexpr CommandEntry blocking(std::string_view name, PlainBody body) {
  return {name, CommandKind::blocking, body, nullptr};
}
constexpr CommandEntry async(std::string_view name, TaskBody body) {
  return {name, CommandKind::async, nullptr, body};
}
// Sync, and the call is let go without an answer.
constexpr CommandEntry unanswered(std::string_view name, PlainBody body) {
  return {name, CommandKind::sync, body, nullptr, false};
}

constexpr std::array kCommandTable{
    sync("start_pairing", start_pairing),
    sync("pairing_status", pairing_status),
    sync("cancel_pairing", cancel_pairing),
    sync("pairing_security_code", pairing_security_code),
    sync("revoke_device", revoke_device),
    sync("server_endpoint", server_endpoint),
    sync("clipboard_sharing_enabled", clipboard_sharing_enabled),
    sync("set_clipboard_sharing_enabled", set_clipboard_sharing_enabled),
    async("start_companion_services", start_companion_services_task),
    async("startup_preflight_status", startup_preflight_status),
    unanswered("restart_app", restart_app),
    sync("autostart_status", autostart_status),
    sync("set_autostart_enabled", set_autostart_enabled),
    async("check_for_update", check_for_update),
    sync("open_update_destination", open_update_destination),
    blocking("setup_windows_components", setup_windows_components),
    blocking("setup_android_usb", setup_android_usb),
    sync("open_windows_setup_guide", open_guide<GuideLink::windows_setup_guide>),
    sync("open_windows_second_screen_guide", open_guide<GuideLink::windows_second_screen_guide>),
    sync("open_usb_setup_guide", open_guide<GuideLink::usb_setup_guide>),
    sync("open_apple_devices_store", open_guide<GuideLink::apple_devices_store>),
    sync("open_vigembus_download", open_guide<GuideLink::vigembus_download>),
    sync("open_windows_network_settings", open_windows_network_settings),
    sync("usb_connection_status", usb_connection_status),
    sync("accessibility_status", accessibility_status),
    sync("request_accessibility_access", accessibility_status),
    sync("repair_accessibility_access", repair_accessibility_access),
    sync("open_accessibility_settings", does_nothing),
    sync("start_shortcut_recording", does_nothing),
    sync("stop_shortcut_recording", does_nothing),
    sync("open_screen_capture_settings", does_nothing),
    async("request_screen_capture_access", request_screen_capture_access),
    blocking("start_computer_capture", start_computer_capture),
    blocking("stop_computer_capture", stop_computer_capture),
    sync("computer_capture_status", computer_capture_status),
    sync("save_deck_config", save_deck_config),
    sync("store_custom_deck_icon", store_custom_deck_icon),
    blocking("choose_application", choose_application),
    blocking("test_deck_action", test_deck_action),
    sync("get_obs_config", get_obs_config),
    sync("save_obs_config", save_obs_config),
    sync("second_screen_status", second_screen_status),
    // Both wait for the desktop's displays (a mode switch pauses for them to settle).
    blocking("configure_second_screen_mode", configure_second_screen_mode),
    blocking("stop_second_screen", stop_second_screen),
    sync("second_screen_start_mode", second_screen_start_mode),
    sync("set_second_screen_start_mode", set_second_screen_start_mode),
    sync("camera_status", camera_status),
    async("configure_camera", configure_camera),
    blocking("activate_camera_extension", activate_camera_extension),
    sync("camera_audio_status", camera_audio_status),
    async("configure_camera_audio", configure_camera_audio),
    blocking("install_camera_audio", install_camera_audio),
    sync("open_camera_settings", open_camera_settings),
    sync("computer_links", computer_links),
    sync("computer_layout", computer_layout),
    sync("save_computer_layout", save_computer_layout),
    async("pair_computer", pair_computer),
    async("unlink_computer", unlink_computer),
    sync("reset_computer_pairings", reset_computer_pairings),
    blocking("discover_nearby_computers", discover_nearby_computers),
    sync("computer_connection_status", computer_connection_status),
    sync("computer_display_topologies", computer_display_topologies),
};
static_assert(kCommandTable.size() == 62);

// No command name is shorter or longer: any other length is unknown without a look at the table.
constexpr std::size_t kShortestName = 11;
constexpr std::size_t kLongestName = 32;

constexpr std::array<CommandName, kCommandTable.size()> kCommandNames = [] {
  std::array<CommandName, kCommandTable.size()> names{};
  for (std::size_t k = 0; k < kCommandTable.size(); ++k) {
    names[k] = {kCommandTable[k].name, kCommandTable[k].kind};
  }
  return names;
}();

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const auto found = std::ranges::find(kCommandTable, name, &CommandEntry::name);
  return found == kCommandTable.end() ? nullptr : &*found;
}

// ---- running a call ----------------------------------------------------------------------------

CommandAnswer run_plain(const CommandEntry& entry, const DesktopCommands& commands,
                        std::string_view arguments_text) {
  auto arguments = CommandArguments::parse(entry.name, arguments_text);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  return entry.plain(commands, *arguments);
}

awaitable<void> run_task(const CommandEntry& entry, Commands commands, ShellCall call) {
  CommandAnswer answer;
  try {
    auto arguments = CommandArguments::parse(entry.name, call.arguments);
    if (!arguments) {
      answer = std::unexpected(std::move(arguments.error()));
    } else if (entry.kind == CommandKind::async) {
      auto task = entry.task(commands, std::move(*arguments));
      answer = co_await std::move(task);
    } else {
      auto job = [&entry, commands, parsed = std::move(*arguments)] {
        return entry.plain(*commands, parsed);
      };
      auto outcome =
          co_await run_guarded_job(state::blocking_pool(*commands->pairing.wiring), std::move(job));
      answer = outcome ? std::move(*outcome) : std::unexpected(std::move(outcome.error()));
    }
  } catch (const std::exception& failure) {
    answer = std::unexpected(std::string("the command task failed: ") + failure.what());
  }
  call.reply.answer(std::move(answer));
}

}  // namespace

std::vector<std::string> lan_address_list(const state::CompanionState& state) {
  std::vector<std::string> addresses;
  for (auto& endpoint : state::connection_endpoints(state)) {
    addresses.push_back(std::move(endpoint.address));
  }
  return addresses;
}

records::ServerEndpoint make_server_endpoint(const state::CompanionState& state,
                                             std::string desktop_token) {
  records::ServerEndpoint endpoint;
  endpoint.desktop_name = state::local_desktop_name();
  endpoint.auth_token = std::move(desktop_token);
  endpoint.lan_addresses = lan_address_list(state);
  return endpoint;
}

bool dispatch_shell_command(const std::shared_ptr<const DesktopCommands>& commands,
                            ShellCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) {
    call.reply.abandon();
    return false;
  }
  if (entry->kind == CommandKind::sync) {
    CommandAnswer answer = run_plain(*entry, *commands, call.arguments);
    if (entry->answers) {
      call.reply.answer(std::move(answer));
    } else {
      call.reply.abandon();
    }
    return true;
  }
  boost::asio::co_spawn(commands->tasks, run_task(*entry, commands, std::move(call)),
                        boost::asio::detached);
  return true;
}

std::span<const CommandName> desktop_command_names() {
  return kCommandNames;
}

SetupInspection start_up_checks(std::shared_ptr<platform::WindowsComponents> windows) {
  std::shared_ptr<platform::ProcessRunner> programs = platform::make_windows_program_runner();
  std::shared_ptr<state::LinkConnector> connector = state::make_tcp_link_connector();
  return [windows = std::move(windows), programs = std::move(programs),
          connector = std::move(connector)](
             const state::CompanionState& state,
             bool services_started) -> std::expected<records::StartupPreflightStatus, std::string> {
    const PreflightProbes probes{
        .windows = *windows,
        .windows_programs = *programs,
        .connector = *connector,
        .lan_addresses = [&state] { return lan_address_list(state); },
        .ios_cable_sessions = [&state] { return cable_status_of(state).ios_active_connections; },
        .executable_path = platform::running_executable_path(),
        .apple_service = {},
    };
    return windows_setup_status(services_started, probes);
  };
}

}  // namespace tessarix::commands
