// The start-mode file, the phone-matched mode, layouts and the switch between display modes.
#include "second_screen/display_modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "second_screen_fixture.h"

namespace tessarix::second_screen {
namespace display_modes_test {

using ::testing::ElementsAre;

const std::string kTablet(64, 'a');
const std::string kOtherTablet(64, 'b');

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SecondScreenStartMode, TheFileHoldsOneJsonStringAndAnythingElseReadsAsExtended) {
  const struct {
    const char* contents;
    StartMode mode;
  } cases[] = {
      {R"("mirror")", StartMode::mirror},
      {" \n\"mirror\"\t", StartMode::mirror},
      {R"("\u006dirror")", StartMode::mirror},
      {R"("extended")", StartMode::extended},
      {R"("Mirror")", StartMode::extended},
      {"mirror", StartMode::extended},
      {R"({"mode":"mirror"})", StartMode::extended},
      {R"("mirror" x)", StartMode::extended},
      {"", StartMode::extended},
  };
  for (const auto& c : cases) {
    SecondScreenFixture fixture;
    fixture.store_start_mode(c.contents);
    EXPECT_EQ(load_second_screen_mode(*fixture.manager), c.mode) << c.contents;
  }
  SecondScreenFixture missing;
  EXPECT_EQ(load_second_screen_mode(*missing.manager), StartMode::extended);
}

TEST(SecondScreenStartMode, SavingWritesTheBareWordAndRefusesAnyOther) {
  SecondScreenFixture fixture;
  ASSERT_TRUE(save_second_screen_mode(*fixture.manager, "mirror"));
  EXPECT_EQ(read_file(fixture.folder.path() / "second-screen-mode.json"), R"("mirror")");
  EXPECT_EQ(load_second_screen_mode(*fixture.manager), StartMode::mirror);
  const auto refused = save_second_screen_mode(*fixture.manager, "Mirror");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose Extended or Mirror.");

  auto facilities = fixture.manager->facilities();
  facilities.config_folder = [] { return std::optional<std::filesystem::path>(); };
  DisplayManager without_folder(std::move(facilities));
  EXPECT_EQ(save_second_screen_mode(without_folder, "mirror").error(),
            "Settings directory unavailable");
}

TEST(SecondScreenStartMode, ExtendedNeedsTheDriver) {
  EXPECT_EQ(resolve_start_mode("extended", true), StartMode::extended);
  EXPECT_EQ(resolve_start_mode("extended", false).error(), kExtendedNeedsDriver);
  EXPECT_EQ(resolve_start_mode("mirror", false), StartMode::mirror);
  EXPECT_EQ(resolve_start_mode("primary", true).error(), "Choose Extended or Mirror.");
}

TEST(PhoneMatchedMode, ScoresAspectFirstThenPixelsThenRefresh) {
  const std::vector<platform::DisplayModeInfo> modes = {
      {2388, 1668, 30}, {2560, 1600, 60}, {0, 0, 60}, {2388, 1668, 30}};
  // Aspect and pixel terms are 0 for the first: only the refresh differs, by 30.
  EXPECT_EQ(phone_mode_score(modes[0], 2388, 1668, 60), 30.0);
  EXPECT_GT(phone_mode_score(modes[1], 2388, 1668, 60), 1e9);
  // The first of two equal scores is kept; a size of 0 is skipped.
  EXPECT_EQ(choose_phone_matched_mode(modes, 2388, 1668, 60), 0u);
  // Above 60 frames per second the refresh compared is 60.
  const std::vector<platform::DisplayModeInfo> refreshes = {{1920, 1080, 120}, {1920, 1080, 60}};
  EXPECT_EQ(choose_phone_matched_mode(refreshes, 1920, 1080, 120), 1u);
  EXPECT_FALSE(
      choose_phone_matched_mode(std::vector<platform::DisplayModeInfo>{{0, 0, 0}}, 1, 1, 60));
}

TEST(PhoneMatchedMode, ValidationAndApplyFailuresNameTheModeAndCode) {
  auto model = computer_with_driver();
  model.mode_test_code = -2;
  SecondScreenFixture fixture(std::move(model));
  DisplaySession session;
  ASSERT_TRUE(activate_virtual_monitor(*fixture.manager, session));
  EXPECT_EQ(apply_phone_matched_mode(*fixture.manager, session, 2388, 1668, 60).error(),
            "Windows rejected 2388x1668 for " + kVirtualA + " during validation (-2)");
  fixture.displays->script([](auto& m) {
    m.mode_test_code = 0;
    m.mode_apply_code = -1;
  });
  EXPECT_EQ(apply_phone_matched_mode(*fixture.manager, session, 2388, 1668, 60).error(),
            "Windows could not apply 2388x1668 to " + kVirtualA + " (-1)");
  // A failing mode never ends a start.
  auto started = admit_second_screen_session(*fixture.manager, kTablet, tablet_request());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->logical_width, 1280u);
}

TEST(DisplayLayouts, MonitorRectsPutTheTargetFirstThenThePrimaryInOneRow) {
  platform::ScriptedDisplayModel model;
  model.monitors = {{"C", "Panel", 500, 300, 800, 600, false},
                    {"P", "Panel", 0, 0, 1920, 1080, true},
                    {"T", "Tessarix", 1920, 0, 1280, 800, false},
                    {"B", "Panel", -800, 0, 800, 600, false}};
  SecondScreenFixture fixture(std::move(model));
  const auto rects = list_monitor_rects(*fixture.manager, "T");
  ASSERT_TRUE(rects);
  EXPECT_THAT(*rects,
              ElementsAre(LayoutEntry{"T", 0, 0, true}, LayoutEntry{"P", 1280, 0, false},
                          LayoutEntry{"B", 3200, 0, false}, LayoutEntry{"C", 4000, 0, false}));
  EXPECT_EQ(list_monitor_rects(*fixture.manager, "X").error(),
            "Windows display X is no longer active");
}

TEST(DisplayLayouts, ALayoutNeedsExactlyOnePrimaryAndReportsTheFailingStep) {
  SecondScreenFixture fixture;
  EXPECT_EQ(apply_display_layout(*fixture.manager, {}).error(),
            "Windows reported no active displays");
  const std::vector<LayoutEntry> two_primaries = {{kPhysical, 0, 0, true}, {kVirtualA, 0, 0, true}};
  EXPECT_EQ(apply_display_layout(*fixture.manager, two_primaries).error(),
            "Windows display layout must contain exactly one primary monitor");
  const std::vector<LayoutEntry> layout = {{kPhysical, 0, 0, true}, {"gone", 1920, 0, false}};
  EXPECT_EQ(apply_display_layout(*fixture.manager, layout).error(),
            "Windows could not read the current mode for gone");
  fixture.displays->script([](auto& m) { m.stage_code = -5; });
  const std::vector<LayoutEntry> one = {{kPhysical, 0, 0, true}};
  EXPECT_EQ(apply_display_layout(*fixture.manager, one).error(),
            "Windows could not stage the requested layout for " + kPhysical + " (-5)");
  fixture.displays->script([](auto& m) {
    m.stage_code = 0;
    m.apply_layout_code = -1;
  });
  EXPECT_EQ(apply_display_layout(*fixture.manager, one).error(),
            "Windows could not apply the requested display layout (-1)");
}

class SecondScreenModes : public ::testing::Test, public SecondScreenFixture {
 protected:
  void SetUp() override {
    auto admitted = admit_second_screen_session(*manager, kTablet, tablet_request());
    ASSERT_TRUE(admitted) << admitted.error();
  }
  std::optional<platform::Monitor> monitor(const std::string& name) {
    for (auto& each : displays->monitors()) {
      if (each.name == name) return each;
    }
    return std::nullopt;
  }
};

TEST_F(SecondScreenModes, PrimaryAndBackKeepsOnePrimaryAndRestoresTheSavedLayout) {
  const auto primary = set_session_display_mode(*manager, kTablet, "Primary");
  ASSERT_TRUE(primary) << primary.error();
  EXPECT_EQ(primary->display_mode, "primary");
  EXPECT_EQ(primary->origin_x, 0);
  EXPECT_TRUE(monitor(kVirtualA)->primary);
  EXPECT_FALSE(monitor(kPhysical)->primary);
  EXPECT_EQ(monitor(kPhysical)->x, 2388);

  // Restored from the saved layout, which named the physical monitor as its primary.
  const auto extended = set_session_display_mode(*manager, kTablet, "extended");
  ASSERT_TRUE(extended) << extended.error();
  EXPECT_EQ(extended->display_mode, "extended");
  EXPECT_TRUE(monitor(kPhysical)->primary);
  EXPECT_EQ(monitor(kPhysical)->x, 0);
  EXPECT_EQ(monitor(kVirtualA)->x, 1920);
  EXPECT_EQ(extended->origin_x, 1920);

  const auto mirror = set_session_display_mode(*manager, kTablet, "MIRROR");
  ASSERT_TRUE(mirror) << mirror.error();
  EXPECT_EQ(mirror->display_mode, "mirror");
  EXPECT_EQ(mirror->origin_x, 0);
  EXPECT_EQ(mirror->logical_width, 1920u);
  // The status still names the session's monitor; the capture follows the mode.
  EXPECT_EQ(mirror->display_id, kFirstVirtualDisplayId);
}

TEST_F(SecondScreenModes, OnlyOneSessionMayBeThePrimary) {
  ASSERT_TRUE(admit_second_screen_session(*manager, kOtherTablet, tablet_request()));
  ASSERT_TRUE(set_session_display_mode(*manager, kTablet, "primary"));
  const auto refused = set_session_display_mode(*manager, kOtherTablet, "PRIMARY");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only one Tessarix display can be the Windows primary monitor");
  EXPECT_EQ(set_session_display_mode(*manager, kOtherTablet, "sideways").error(),
            "Display mode must be extended, primary, or mirror");
  EXPECT_EQ(set_session_display_mode(*manager, std::string(64, 'z'), "mirror").error(),
            "Second Screen session is no longer active");
}

TEST_F(SecondScreenModes, AFailedSwitchLeavesTheStatusAsItWas) {
  const auto before = find_second_screen_status(*manager, kTablet);
  displays->script([](auto& m) { m.apply_layout_code = -1; });
  const auto failed = set_session_display_mode(*manager, kTablet, "primary");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Windows could not apply the requested display layout (-1)");
  EXPECT_EQ(find_second_screen_status(*manager, kTablet), before);
}

TEST_F(SecondScreenModes, StoppingAPrimarySessionRestoresThePhysicalPrimary) {
  ASSERT_TRUE(set_session_display_mode(*manager, kTablet, "primary"));
  ASSERT_TRUE(stop_second_screen_session(*manager, kTablet));
  EXPECT_TRUE(monitor(kPhysical)->primary);
}

TEST(SecondScreenMirrorModes, AMirrorOnlySessionStaysMirrored) {
  SecondScreenFixture fixture(computer_without_driver());
  fixture.store_start_mode(R"("mirror")");
  const auto started = admit_second_screen_session(*fixture.manager, kTablet, tablet_request());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(set_session_display_mode(*fixture.manager, kTablet, "mirror"), started);
  EXPECT_EQ(set_session_display_mode(*fixture.manager, kTablet, "Primary").error(),
            kModesNeedDriver);
}

TEST(SecondScreenRecovery, AVirtualPrimaryLeftByAnEarlierRunIsDemoted) {
  auto model = computer_with_driver();
  model.monitors = {{kPhysical, "Generic PnP Monitor", 1280, 0, 1920, 1080, false},
                    {kVirtualA, "Tessarix Virtual Display", 0, 0, 1280, 800, true}};
  SecondScreenFixture fixture(std::move(model));
  recover_primary_display_at_startup(*fixture.manager);
  EXPECT_THAT(fixture.displays->take_requests(),
              ElementsAre("stage " + kPhysical + " 0 0 primary", "stage " + kVirtualA + " 1920 0",
                          "apply layout"));
}

}  // namespace display_modes_test
}  // namespace tessarix::second_screen
