// Admission, start, stop, restart and origin of second-screen sessions over the scripted
// displays: the limit of two, a device replacing its own session, mirror sessions holding no
// virtual monitor, the activation's roads, and a stop that waits out a slow activation.
#include "second_screen/display_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "second_screen/display_modes.h"
#include "second_screen/virtual_display.h"
#include "second_screen_fixture.h"

namespace tessarix::second_screen {
namespace display_manager_test {

using ::testing::ElementsAre;

const std::string kTabletA(64, 'a');
const std::string kTabletB(64, 'b');
const std::string kTabletC(64, 'c');

class SecondScreenSessions : public ::testing::Test, public SecondScreenFixture {};

TEST_F(SecondScreenSessions, ExtendedStartActivatesMatchesTheModeAndDetachesTheUnusedMonitor) {
  auto status = admit_second_screen_session(*manager, kTabletA, tablet_request());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->is_active);
  EXPECT_EQ(status->display_id, kFirstVirtualDisplayId);
  EXPECT_EQ(status->display_mode, "extended");
  EXPECT_TRUE(status->can_extend);
  // The monitor took the phone's own mode, so the status reports its new size.
  EXPECT_EQ(status->logical_width, 2388u);
  EXPECT_EQ(status->logical_height, 1668u);
  EXPECT_EQ(status->origin_x, 1920);
  EXPECT_EQ(status->orientation, "landscape");
  EXPECT_EQ(status->scale_factor, 2.0);
  EXPECT_EQ(status->device_model, "iPad Pro");

  const auto requests = displays->take_requests();
  EXPECT_EQ(requests.front(), "task start");
  EXPECT_NE(std::ranges::find(requests, "mode test " + kVirtualA + " 2388x1668@60"),
            requests.end());
  EXPECT_NE(std::ranges::find(requests, "mode apply " + kVirtualA + " 2388x1668@60"),
            requests.end());
  EXPECT_EQ(requests.back(), "detach " + kVirtualB);
  // The cursor went to the middle of the new monitor.
  auto placed = injector->take();
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(std::get<platform::RecordedCursorPlacement>(placed.back()).point,
            (platform::ScreenPoint{1920 + 1194, 834}));
  EXPECT_EQ(second_screen_session_count(*manager), 1u);
}

TEST_F(SecondScreenSessions, AThirdDeviceIsRefusedAndARestartReplacesItsOwnSession) {
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletA, tablet_request()));
  auto second = admit_second_screen_session(*manager, kTabletB, tablet_request());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->display_id, kSecondVirtualDisplayId);

  const auto third = admit_second_screen_session(*manager, kTabletC, tablet_request());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "Tessarix supports up to 2 simultaneous USB displays");

  // The same device again does not count against the limit.
  auto again = admit_second_screen_session(*manager, kTabletB, tablet_request());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->display_id, kSecondVirtualDisplayId);
  EXPECT_EQ(second_screen_session_count(*manager), 2u);
}

TEST_F(SecondScreenSessions, TokenOfSpacesIsRefused) {
  const auto refused = admit_second_screen_session(*manager, "   ", tablet_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Second screen session requires a USB device token");
}

TEST_F(SecondScreenSessions, MirrorReportsThePrimaryAndHoldsNoVirtualMonitor) {
  store_start_mode(R"("mirror")");
  auto mirror = admit_second_screen_session(*manager, kTabletA, tablet_request());
  ASSERT_TRUE(mirror) << mirror.error();
  EXPECT_EQ(mirror->display_id, kPrimaryDisplayId);
  EXPECT_EQ(mirror->display_mode, "mirror");
  EXPECT_FALSE(mirror->can_extend);
  EXPECT_EQ(mirror->logical_width, 1920u);
  // Nothing was switched on for a mirror.
  EXPECT_EQ(std::ranges::count(displays->take_requests(), "task start"), 0);

  store_start_mode(R"("extended")");
  auto extended = admit_second_screen_session(*manager, kTabletB, tablet_request());
  ASSERT_TRUE(extended) << extended.error();
  EXPECT_EQ(extended->display_id, kFirstVirtualDisplayId);
}

TEST_F(SecondScreenSessions, StoppingOneOfTwoDetachesItsMonitorAndTheLastEndsTheController) {
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletA, tablet_request()));
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletB, tablet_request()));
  (void)displays->take_requests();

  const auto stopped = stop_second_screen_session(*manager, kTabletA);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->is_active);
  EXPECT_EQ(stopped->display_id, std::nullopt);
  EXPECT_EQ(stopped->display_mode, "extended");
  EXPECT_THAT(displays->take_requests(), ElementsAre("detach " + kVirtualA));

  EXPECT_FALSE(stop_second_screen_session(*manager, kTabletA));
  ASSERT_TRUE(stop_second_screen_session(*manager, kTabletB));
  EXPECT_THAT(displays->take_requests(), ElementsAre("task end"));
  EXPECT_EQ(second_screen_session_count(*manager), 0u);
}

TEST_F(SecondScreenSessions, TwoRestartsWithinHalfASecondRestartTheVideoOnce) {
  struct CountingStreamer final : VideoStreamer {
    explicit CountingStreamer(int& counter) : starts(counter) {}
    void start(VideoStreamRequest) override { ++starts; }
    void stop() override {}
    int& starts;
  };
  int starts = 0;
  SecondScreenFixture with_video;
  auto facilities = with_video.manager->facilities();
  facilities.streamers = [&starts] { return std::make_unique<CountingStreamer>(starts); };
  DisplayManager video_manager(std::move(facilities));
  install_display_frame_sink(video_manager, [](const std::string&, std::vector<std::uint8_t>) {});

  ASSERT_TRUE(admit_second_screen_session(video_manager, kTabletA, tablet_request()));
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(restart_second_screen_video(video_manager, kTabletA));
  EXPECT_EQ(starts, 2);
  with_video.clock->advance(std::chrono::milliseconds(200));
  const auto unchanged = restart_second_screen_video(video_manager, kTabletA);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(unchanged->is_active);
  EXPECT_EQ(starts, 2);
  with_video.clock->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(restart_second_screen_video(video_manager, kTabletA));
  EXPECT_EQ(starts, 3);

  const auto gone = restart_second_screen_video(video_manager, kTabletB);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Second Screen session is no longer active");
}

TEST_F(SecondScreenSessions, RestartWithoutAFrameSinkHasNoVideo) {
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletA, tablet_request()));
  const auto refused = restart_second_screen_video(*manager, kTabletA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Second Screen video is unavailable");
}

TEST_F(SecondScreenSessions, OriginMovesTheReportedLayoutOfAnExtendedSessionOnly) {
  EXPECT_FALSE(set_second_screen_origin(*manager, kTabletA, 5, 6));
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletA, tablet_request()));
  EXPECT_TRUE(set_second_screen_origin(*manager, kTabletA, -1280, 300));
  const auto moved = find_second_screen_status(*manager, kTabletA);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->origin_x, -1280);
  EXPECT_EQ(moved->origin_y, 300);
  // Listed by origin: the session moved left of another comes first.
  ASSERT_TRUE(admit_second_screen_session(*manager, kTabletB, tablet_request()));
  const auto listed = list_display_sessions(*manager);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].key, kTabletA);
}

TEST(SecondScreenActivation, WithoutTaskOrControllerTheStartFailsAtOnce) {
  for (const bool packaged : {false, true}) {
    auto model = computer_without_driver();
    model.packaged = packaged;
    SecondScreenFixture fixture(std::move(model));
    // The start mode is extended, but nothing could extend: the mode refuses first.
    const auto refused = admit_second_screen_session(*fixture.manager, kTabletA, tablet_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kExtendedNeedsDriver);
    EXPECT_TRUE(fixture.pauses.empty());

    // Asked to bring a monitor up all the same, the activation says what is missing.
    DisplaySession session;
    const auto activated = activate_virtual_monitor(*fixture.manager, session);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error(), packaged ? kDriverMissingPackaged : kDriverMissing);
    EXPECT_TRUE(fixture.pauses.empty());
  }
}

TEST(SecondScreenActivation, TheMonitorAppearingAtPollSevenEndsTheActivation) {
  auto model = computer_with_driver();
  model.enumerations_until_active = 7;
  SecondScreenFixture fixture(std::move(model));
  DisplaySession session;
  const auto before = fixture.clock->steady_now();
  ASSERT_TRUE(activate_virtual_monitor(*fixture.manager, session));
  EXPECT_EQ(fixture.clock->steady_now() - before, std::chrono::milliseconds(350 + 7 * 100));
  EXPECT_EQ(std::ranges::count(fixture.displays->take_requests(), "extend"), 1);
}

TEST(SecondScreenActivation, AControllerThatExitsEndsTheActivationWithItsOutput) {
  auto model = computer_with_driver();
  model.task_start = {};
  model.enumerations_until_active = 1000;
  model.controller_exit = platform::ControllerExit{"exit code 5", "  \n", " driver refused \n"};
  SecondScreenFixture fixture(std::move(model));
  const auto controller = fixture.folder.path() / "controller" / "TessarixIddController.exe";
  std::filesystem::create_directories(controller.parent_path());
  std::ofstream(controller) << "x";
  fixture.environment = {{"TESSARIX_DISPLAY_CONTROLLER", controller.string()}};

  DisplaySession session;
  const auto activated = activate_virtual_monitor(*fixture.manager, session);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(),
            "Tessarix display controller stopped before its monitor became active (exit code 5): "
            "driver refused. Repair Tessarix to restore its elevated display-controller task.");
  // Started by its absolute path with an argument vector.
  const auto requests = fixture.displays->take_requests();
  EXPECT_NE(std::ranges::find(requests, "controller " + controller.string() + " --persistent"),
            requests.end());
}

TEST(SecondScreenActivation, AllPollsWithoutAMonitorStopTheControllerAndSayWhy) {
  auto model = computer_with_driver();
  model.task_start = {.ran = true, .exit_code = 1, .error_output = " ERROR: task missing \n"};
  model.enumerations_until_active = 1000;
  SecondScreenFixture fixture(std::move(model));
  const auto controller = fixture.folder.path() / "program" / "TessarixIddController.exe";
  std::filesystem::create_directories(controller.parent_path());
  std::ofstream(controller) << "x";

  DisplaySession session;
  const auto before = fixture.clock->steady_now();
  const auto activated = activate_virtual_monitor(*fixture.manager, session);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(),
            "Tessarix could not activate its virtual monitor (ERROR: task missing). Repair the "
            "desktop companion installation.");
  EXPECT_EQ(fixture.clock->steady_now() - before, std::chrono::milliseconds(350 + 120 * 100));
  const auto requests = fixture.displays->take_requests();
  EXPECT_EQ(std::ranges::count(requests, "extend"), 5);
  EXPECT_NE(std::ranges::find(requests, "run " + controller.string() + " --stop"), requests.end());
  EXPECT_NE(std::ranges::find(requests, "controller killed"), requests.end());
}

TEST(SecondScreenActivation, ARelativeControllerSettingIsNeverTried) {
  SecondScreenFixture fixture;
  fixture.environment = {{"TESSARIX_DISPLAY_CONTROLLER", "controller.exe"},
                         {"ProgramFiles", "/opt/programs"}};
  const auto candidates = find_display_controller(fixture.manager->facilities().controller_search);
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], fixture.folder.path() / "program" / "TessarixIddController.exe");
  EXPECT_EQ(candidates[2],
            std::filesystem::path("/opt/programs/Tessarix/TessarixIddController.exe"));
}

TEST(SecondScreenDisplays, VirtualMonitorsAreNumberedByTheBytesOfTheirOutputNames) {
  platform::ScriptedDisplayModel model;
  model.monitors = {{R"(\\.\DISPLAY2)", "Tessarix", 0, 0, 100, 100, false},
                    {R"(\\.\DISPLAY10)", "Tessarix", 100, 0, 100, 100, false},
                    {R"(\\.\DISPLAY1)", "Panel", -100, 0, 100, 100, true}};
  model.outputs = {{R"(\\.\DISPLAY2)", "Tessarix Virtual Display"},
                   {R"(\\.\DISPLAY10)", "tessarix virtual display"},
                   {R"(\\.\DISPLAY10)", "tessarix virtual display"},
                   {R"(\\.\DISPLAY1)", "Panel"}};
  platform::ScriptedDisplays displays(std::move(model));
  EXPECT_EQ(list_windows_displays(displays, 101)->name, R"(\\.\DISPLAY10)");
  EXPECT_EQ(list_windows_displays(displays, 102)->name, R"(\\.\DISPLAY2)");
  EXPECT_EQ(list_windows_displays(displays, 100)->name, R"(\\.\DISPLAY1)");
  EXPECT_FALSE(list_windows_displays(displays, 103));
}

TEST(SecondScreenDisplays, APrimaryMonitorIsNeverDetached) {
  SecondScreenFixture fixture;
  const auto refused = detach_virtual_monitor(*fixture.manager, kPrimaryDisplayId);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot detach a Windows primary display");
  // A monitor that is not active has nothing to detach.
  EXPECT_TRUE(detach_virtual_monitor(*fixture.manager, kFirstVirtualDisplayId));
  EXPECT_TRUE(fixture.displays->take_requests().empty());
}

// Admission holds the table for the whole activation; a stop from a departing cable meanwhile
// waits for it, then stops the session that was admitted, and neither side hangs.
TEST(SecondScreenConcurrency, AStopDuringASlowActivationWaitsAndThenStopsTheNewSession) {
  SecondScreenFixture fixture;
  fixture.displays->block_task_start();
  auto admitting = std::async(std::launch::async, [&] {
    return admit_second_screen_session(*fixture.manager, kTabletA, tablet_request());
  });
  if (!fixture.displays->wait_until_task_start_blocked(std::chrono::seconds(10))) {
    fixture.displays->unblock_task_start();
    FAIL() << "the admission never reached the controller's task";
  }
  auto stopping = std::async(
      std::launch::async, [&] { return stop_second_screen_session(*fixture.manager, kTabletA); });
  auto counting =
      std::async(std::launch::async, [&] { return second_screen_session_count(*fixture.manager); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  fixture.displays->unblock_task_start();

  ASSERT_EQ(admitting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(counting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto admitted = admitting.get();
  ASSERT_TRUE(admitted) << admitted.error();
  const auto stopped = stopping.get();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->is_active);
  EXPECT_EQ(second_screen_session_count(*fixture.manager), 0u);
}

TEST(SecondScreenExit, StopAllEmptiesTheTableAndEndsTheController) {
  SecondScreenFixture fixture;
  ASSERT_TRUE(admit_second_screen_session(*fixture.manager, kTabletA, tablet_request()));
  ASSERT_TRUE(admit_second_screen_session(*fixture.manager, kTabletB, tablet_request()));
  (void)fixture.displays->take_requests();
  stop_all_second_screens(*fixture.manager);
  EXPECT_EQ(second_screen_session_count(*fixture.manager), 0u);
  EXPECT_THAT(fixture.displays->take_requests(), ElementsAre("task end"));
}

}  // namespace display_manager_test
}  // namespace tessarix::second_screen
