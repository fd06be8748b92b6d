// The fixture's set-up, its calls and the one regular-expression match of the command tests,
// compiled once for the whole test program.
#include "commands_fixture.h"

#include <regex>

namespace tessarix::commands::testing {

void CommandsTest::SetUp() {
  ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
  wiring_->messages = std::make_shared<server::MessageTable>();
  wiring_->blocking = &pool_;
  wiring_->platform = state::PlatformFacilities{
      .input_injector = std::make_shared<platform::RecordingInputInjector>(),
      .gamepad_bus = std::make_shared<platform::RecordingGamepadBus>(),
      .media_session = std::make_shared<platform::StandinMediaSession>(),
      .shell_opener = opener_,
      .clipboard = std::make_shared<platform::StandinClipboard>(),
      .usb_bus = nullptr,
      .displays = nullptr,
      .virtual_camera = nullptr,
  };
  wiring_->media_command_sender = [this](std::string_view command) {
    return media_command(command);
  };
  interfaces_->set_addresses({{"eth0", platform::Ipv4Address::of(192, 168, 1, 20)}});
  state::CompanionStateOptions options;
  options.wiring = wiring_;
  options.clock = clock_;
  options.data_protection = std::make_shared<platform::StandinDataProtection>();
  options.network_interfaces = interfaces_;
  options.trackpad_handler = [](state::TrackpadCommand&&) {};
  auto started = state::try_new_companion_state(std::move(options));
  ASSERT_TRUE(started) << started.error();
  desktop_token_ = started->desktop_token;

  auto server_runtime = server::ServerRuntime::start(2);
  ASSERT_TRUE(server_runtime) << server_runtime.error();
  runtime_ = std::move(*server_runtime);

  auto endpoint = make_server_endpoint(started->state, desktop_token_);
  commands_ = std::make_shared<DesktopCommands>(DesktopCommands{
      .endpoint = std::move(endpoint),
      .pairing = std::move(started->state),
      .runtime = {},
      .app = app_,
      .tasks = runtime_->io().get_executor(),
      // The fake server serves at once; a test that wants another launch sets launch_ first.
      .launch_server =
          [this](state::CompanionState, server::CompanionRuntime runtime) {
            ++launches_;
            if (launch_) {
              launch_(std::move(runtime));
              return;
            }
            runtime.started->store(true);
          },
      .inspect_setup = [](const state::CompanionState&,
                          bool services_started) { return test_startup_checks(services_started); },
      .start_wait = {},
      .facilities = std::make_shared<const DesktopFacilities>(DesktopFacilities{
          .windows = windows_,
          .sites = {.maker_site = "https://maker.test",
                    .controller_driver_releases = "https://driver.test/releases/latest",
                    .store_product_id = ""},
          // Refused before anything is sent: the table needs no update service.
          .update_settings =
              [] {
                return UpdateSettings{.endpoint = "http://updates.test", .ca_file = std::nullopt};
              },
      }),
      // No display: a test that picks an application sets its stand-in.
      .application_chooser = nullptr,
  });
}

void CommandsTest::TearDown() {
  // Jobs still on the pool resume on the runtime: they finish before it stops.
  pool_.join();
  if (runtime_) runtime_->shutdown();
}

CommandsTest::Dispatched CommandsTest::dispatch(std::string name, std::string arguments) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  Dispatched dispatched;
  dispatched.answer = promise->get_future();
  dispatched.promise = promise;
  ShellCall call{
      std::move(name), std::move(arguments),
      CommandReply([promise](CommandAnswer answer) { promise->set_value(std::move(answer)); })};
  dispatched.handled = dispatch_shell_command(commands_, std::move(call));
  return dispatched;
}

std::optional<CommandAnswer> CommandsTest::call(std::string name, std::string arguments) {
  auto dispatched = dispatch(std::move(name), std::move(arguments));
  EXPECT_TRUE(dispatched.handled);
  if (dispatched.answer.wait_for(kAnswerWait) != std::future_status::ready) return std::nullopt;
  return dispatched.answer.get();
}

bool matches_whole(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace tessarix::commands::testing
