// The desktop set-up and the second start over a recording window control: which window is asked
// to come forward, whether it is centred, and that the page's program commands reach the command
// table while other names stay unknown. Then the computer link's watches as the set-up starts them
// (over the scripted capture), and the exit steps with the capture running and a second screen
// live (over the scripted displays).
#include "main/desktop_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "computer_link/computer_capture.h"
#include "computer_link/computer_link.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"
#include "second_screen/second_screen_fixture.h"
#include "state/wiring.h"
#include "test_files.h"

namespace tessarix::main {
namespace {

struct ForwardRequest {
  std::string label;
  bool centre = false;
  friend bool operator==(const ForwardRequest&, const ForwardRequest&) = default;
};

class RecordingWindows final : public shell::WindowControl {
 public:
  bool bring_forward(std::string_view label, bool centre) override {
    requests.push_back({std::string(label), centre});
    return label == "main";
  }
  std::vector<ForwardRequest> requests;
};

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "xdg-config").c_str(), 1);
    // The stand-ins of a computer without a desktop wherever a test hands none.
    ::unsetenv("DISPLAY");
    auto started = server::ServerRuntime::start(2);
    ASSERT_TRUE(started.has_value()) << started.error();
    runtime_ = std::move(*started);
  }
  void TearDown() override {
    if (runtime_) runtime_->shutdown();
  }

  testing_support::TempFolder folder_{"desktop-shell"};
  std::unique_ptr<server::ServerRuntime> runtime_;
};

TEST_F(DesktopShell, SetUpCentresMainAndHandsProgramCommandsToTheTable) {
  RecordingWindows windows;
  DesktopSetupOptions options;
  options.start_services = false;
  DesktopShellSetup setup = setup_desktop_shell(*runtime_, {"tessarix"}, windows, options);
  EXPECT_EQ(windows.requests, (std::vector<ForwardRequest>{{"main", true}}));
  ASSERT_NE(setup.commands, nullptr);

  auto answered = std::make_shared<std::promise<commands::CommandAnswer>>();
  auto answer = answered->get_future();
  EXPECT_TRUE(setup.dispatcher(commands::ShellCall{
      "server_endpoint", "{}", commands::CommandReply([answered](commands::CommandAnswer a) {
        answered->set_value(std::move(a));
      })}));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const commands::CommandAnswer endpoint = answer.get();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_NE(endpoint->find("\"baseUrl\":\"http://127.0.0.1:4177\""), std::string::npos)
      << *endpoint;

  EXPECT_FALSE(setup.dispatcher(commands::ShellCall{
      "no_such_command", "{}", commands::CommandReply([](commands::CommandAnswer) {})}));
}

TEST_F(DesktopShell, SecondStartBringsMainForwardWhereItIs) {
  RecordingWindows windows;
  on_second_instance(windows);
  EXPECT_EQ(windows.requests, (std::vector<ForwardRequest>{{"main", false}}));
}

using namespace std::chrono_literals;

template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The names of this process's threads now (as the system keeps them: 15 bytes at most).
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(std::move(name));
  }
  return names;
}

bool has_thread_starting(std::string_view prefix) {
  for (const auto& name : thread_names()) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// A linked computer as its link session hands it over: one monitor.
state::LinkedComputerHello linked_computer(std::string id) {
  records::DisplayTopology topology;
  topology.width = 1920;
  topology.height = 1080;
  topology.monitors = {{.id = 1,
                        .kind = "builtin",
                        .primary = true,
                        .x = 0,
                        .y = 0,
                        .width = 1920,
                        .height = 1080,
                        .pixel_width = 1920,
                        .pixel_height = 1080}};
  return {.computer_id = std::move(id),
          .computer_name = "Studio PC",
          .topology = std::move(topology),
          .layout = std::nullopt};
}

// The local mouse now drives `computer_id`, as a crossing into it leaves the capture.
void drive(const computer_link::ComputerCapture& capture, std::string computer_id) {
  computer_link::RemoteCursor cursor;
  cursor.computer_id = std::move(computer_id);
  *capture.cursor->lock() = std::move(cursor);
  computer_link::sync_capture_grab(capture);
}

class DesktopLink : public DesktopShell {
 protected:
  void set_up(DesktopSetupOptions options = {}) {
    options.start_services = false;
    options.capture_source = source;
    options.computer_sessions_period = 1ms;
    setup = setup_desktop_shell(*runtime_, {"tessarix"}, windows, std::move(options));
    link = computer_link::computer_link_of(setup.commands->pairing);
    ASSERT_NE(link, nullptr);
  }

  std::shared_ptr<platform::ScriptedInputCapture> source =
      std::make_shared<platform::ScriptedInputCapture>();
  RecordingWindows windows;
  DesktopShellSetup setup;
  std::shared_ptr<computer_link::ComputerLink> link;
};

TEST_F(DesktopLink, ALinkComingOnlineStartsTheCaptureAndItsGoingEndsTheDrive) {
  set_up();
  // The watches are tasks of the shared runtime, not threads of their own.
  EXPECT_FALSE(has_thread_starting("tessarix-contro"));
  EXPECT_FALSE(has_thread_starting("tessarix-comput"));
  EXPECT_EQ(source->starts(), 0U) << "nothing is linked yet";

  ASSERT_TRUE(link->accept_linked_computer_hello(linked_computer("pc-2"), "token-2", "c-2"));
  ASSERT_TRUE(eventually([&] { return source->is_watching(); }));
  EXPECT_TRUE(computer_link::read_capture_status(link->capture()).enabled);

  drive(link->capture(), "pc-2");
  ASSERT_TRUE(source->grabbed());
  link->drop_inbound_computer("token-2", "c-2");
  ASSERT_TRUE(eventually([&] { return !source->grabbed(); }))
      << "the computer that went away keeps the local pointer";
  EXPECT_FALSE(computer_link::read_capture_status(link->capture()).active_computer_id);

}

TEST_F(DesktopLink, ExitStopsTheCaptureThenTheSecondScreensAndFindsNothingTheSecondTime) {
  auto displays =
      std::make_shared<platform::ScriptedDisplays>(second_screen::computer_with_driver());
  DesktopSetupOptions options;
  options.facilities = state::PlatformFacilities{
      .input_injector = std::make_shared<platform::RecordingInputInjector>(),
      .gamepad_bus = {},
      .media_session = {},
      .shell_opener = {},
      .clipboard = {},
      .usb_bus = {},
      .displays = displays,
      .virtual_camera = {},
  };
  set_up(std::move(options));
  const state::CompanionState& state = setup.commands->pairing;
  ASSERT_TRUE(state.wiring && state.wiring->displays);

  auto started = std::make_shared<std::promise<commands::CommandAnswer>>();
  auto capture_started = started->get_future();
  ASSERT_TRUE(setup.dispatcher(commands::ShellCall{
      "start_computer_capture", "{}", commands::CommandReply([started](commands::CommandAnswer a) {
        started->set_value(std::move(a));
      })}));
  ASSERT_EQ(capture_started.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(capture_started.get().has_value());
  drive(link->capture(), "pc-2");
  ASSERT_TRUE(source->is_watching() && source->grabbed());

  ASSERT_TRUE(second_screen::admit_second_screen_session(*state.wiring->displays, "tablet",
                                                         second_screen::tablet_request()));
  const auto is_virtual = [](const platform::Monitor& monitor) {
    return monitor.name != second_screen::kPhysical;
  };
  ASSERT_TRUE(std::ranges::any_of(displays->monitors(), is_virtual));
  ASSERT_TRUE(eventually([] { return has_thread_starting("tessarix-screen"); }))
      << "the second screen streams";

  on_run_event(*setup.commands, shell::RunEvent::exit_requested);
  EXPECT_FALSE(source->is_watching());
  EXPECT_FALSE(source->grabbed());
  EXPECT_FALSE(computer_link::read_capture_status(link->capture()).enabled);
  EXPECT_EQ(second_screen::second_screen_session_count(*state.wiring->displays), 0U);
  EXPECT_FALSE(std::ranges::any_of(displays->monitors(), is_virtual));
  EXPECT_FALSE(has_thread_starting("tessarix-screen"));

  const std::vector<platform::Monitor> after_request = displays->monitors();
  on_run_event(*setup.commands, shell::RunEvent::exit);
  EXPECT_EQ(displays->monitors(), after_request);
  EXPECT_EQ(second_screen::second_screen_session_count(*state.wiring->displays), 0U);
  EXPECT_EQ(source->starts(), 1U);
  EXPECT_EQ(source->grab_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tessarix::main
