// The XRandR displays against a private Xvfb made to look like a desktop with one 1920x1080
// monitor: enumeration, the virtual display's monitors joining and leaving, their modes, the
// layout and the primary flag, read back from the server; and the controller programs. Skipped
// when Xvfb is not installed.
#include "platform/linux/xrandr_displays.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/xrandr_duplication.h"
#include "platform/private_xvfb.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tessarix::platform {

// Readable failures: gtest would print the records as bytes.
void PrintTo(const Monitor& monitor, std::ostream* out) {
  *out << monitor.name << " (" << monitor.label << ") " << monitor.width << "x" << monitor.height
       << "+" << monitor.x << "+" << monitor.y << (monitor.primary ? " primary" : "");
}
void PrintTo(const DisplayModeInfo& mode, std::ostream* out) {
  *out << mode.width << "x" << mode.height << "@" << mode.refresh;
}
void PrintTo(const ControllerExit& exit, std::ostream* out) {
  *out << exit.status << ", out \"" << exit.standard_output << "\", err \"" << exit.standard_error
       << "\"";
}

namespace {

using testing_support::kXvfb;
// Wide enough for the physical monitor and one virtual monitor; Xvfb never grows past it.
constexpr int kScreenWidth = 3200;
constexpr int kScreenHeight = 1080;
// How long the test waits for Xvfb to start and for a controller program to end.
constexpr std::chrono::seconds kWaitLimit{20};

// The test's own X server, sized for this program's screen.
class PrivateXvfb : public testing_support::PrivateXvfb {
 public:
  PrivateXvfb() : testing_support::PrivateXvfb(kScreenWidth, kScreenHeight, kWaitLimit) {}
};

// The test's own requests may be refused (a monitor already gone); that must not end the test.
int ignore_x_error(::Display*, XErrorEvent*) {
  return 0;
}

// Takes every monitor a client set off the screen, leaving Xvfb's own.
void remove_client_monitors(::Display* display) {
  const Window root = DefaultRootWindow(display);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  for (int index = 0; index < count; ++index) {
    if (!monitors[index].automatic) XRRDeleteMonitor(display, root, monitors[index].name);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  XSync(display, False);
}

// Makes Xvfb's screen look like a desktop with one 1920x1080 monitor, the primary. Xvfb has one
// output, "screen", whose own (automatic) monitor is as wide as the whole screen and primary only
// once the output is. A monitor set over that output replaces the automatic one; a monitor that a
// client sets carries its own primary flag (the primary output does not change it), so both are
// set. The same with the xrandr tool, on a fresh Xvfb:
//   xrandr --setmonitor '*PRIMARY' 1920/508x1080/286+0+0 screen   # "*": the monitor's flag
//   xrandr --output screen --primary
void make_one_physical_monitor(::Display* display) {
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_EQ(resources->noutput, 1);
  const RROutput screen_output = resources->outputs[0];
  XRRFreeScreenResources(resources);

  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 1);
  monitor->name = XInternAtom(display, "PRIMARY", False);
  monitor->primary = True;
  monitor->automatic = False;
  monitor->x = 0;
  monitor->y = 0;
  monitor->width = 1920;
  monitor->height = 1080;
  monitor->mwidth = 508;
  monitor->mheight = 286;
  monitor->outputs[0] = screen_output;
  XRRSetMonitor(display, root, monitor);
  XRRFreeMonitors(monitor);
  XRRSetOutputPrimary(display, root, screen_output);
  XSync(display, False);
}

Monitor physical_monitor(bool primary) {
  return {"PRIMARY", "screen", 0, 0, 1920, 1080, primary};
}

Monitor virtual_monitor(std::string name, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height, bool primary = false) {
  return {std::move(name), std::string(kVirtualDisplayDescription), x, y, width, height, primary};
}

// The monitors by name: a monitor the server sets again moves to the end of its list, and the
// primary comes first, so the order says little about what a change did.
std::vector<Monitor> by_name(std::vector<Monitor> monitors) {
  std::sort(monitors.begin(), monitors.end(),
            [](const Monitor& a, const Monitor& b) { return a.name < b.name; });
  return monitors;
}

class XrandrDisplaysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access(kXvfb, X_OK) != 0) return;
    xvfb_ = new PrivateXvfb();
    if (!xvfb_->display()) return;
    setup_display_ = XOpenDisplay(xvfb_->display()->c_str());
  }
  static void TearDownTestSuite() {
    if (setup_display_ != nullptr) XCloseDisplay(setup_display_);
    setup_display_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(setup_display_, nullptr) << "the private Xvfb did not start";
    XSetErrorHandler(ignore_x_error);
    remove_client_monitors(setup_display_);
    ASSERT_NO_FATAL_FAILURE(make_one_physical_monitor(setup_display_));
    auto opened = XrandrDisplays::open(*xvfb_->display());
    ASSERT_TRUE(opened) << opened.error();
    displays_ = *opened;
  }

  // The virtual display switched on and extended onto.
  void switch_virtual_display_on() {
    ASSERT_EQ(displays_->run_controller_task(ControllerTask::start), (ProgramRun{true, 0, {}}));
    displays_->extend_desktop();
  }

  static ::Display* setup_display() { return setup_display_; }
  static std::string display_name() { return *xvfb_->display(); }

  std::shared_ptr<XrandrDisplays> displays_;

 private:
  static inline PrivateXvfb* xvfb_ = nullptr;
  static inline ::Display* setup_display_ = nullptr;
};

TEST_F(XrandrDisplaysTest, EnumeratesThePhysicalMonitorAndTheVirtualOutputs) {
  EXPECT_EQ(displays_->monitors(), std::vector<Monitor>{physical_monitor(true)});
  const std::string description(kVirtualDisplayDescription);
  EXPECT_EQ(displays_->outputs(),
            (std::vector<DisplayOutput>{
                {"screen", "screen"}, {"TESSARIX-1", description}, {"TESSARIX-2", description}}));
  // Xvfb's one mode is its screen, without timings.
  EXPECT_EQ(displays_->modes("PRIMARY"),
            (std::vector<DisplayModeInfo>{{kScreenWidth, kScreenHeight, 0}}));
  EXPECT_TRUE(displays_->modes("TESSARIX-1").empty()) << "not on the desktop yet";
  EXPECT_TRUE(displays_->has_current_mode("PRIMARY"));
  EXPECT_FALSE(displays_->has_current_mode("HDMI-9"));
  EXPECT_EQ(displays_->backend_name(), "xrandr");
  EXPECT_FALSE(displays_->is_packaged());
}

TEST_F(XrandrDisplaysTest, VirtualMonitorsJoinBesideThePrimaryAndLeave) {
  displays_->extend_desktop();
  EXPECT_EQ(displays_->monitors().size(), 1U) << "nothing joins before the task starts";

  switch_virtual_display_on();
  const std::vector<Monitor> extended = {physical_monitor(true),
                                         virtual_monitor("TESSARIX-1", 1920, 0, 1920, 1080),
                                         virtual_monitor("TESSARIX-2", 3840, 0, 1920, 1080)};
  EXPECT_EQ(displays_->monitors(), extended);
  displays_->extend_desktop();
  EXPECT_EQ(displays_->monitors(), extended) << "a monitor on the desktop is not added twice";

  EXPECT_EQ(displays_->detach("TESSARIX-1"), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->monitors(), (std::vector<Monitor>{extended[0], extended[2]}));
  EXPECT_NE(displays_->detach("PRIMARY"), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->detach("TESSARIX-1"), kDisplayChangeBadParam);

  EXPECT_EQ(displays_->run_controller_task(ControllerTask::end), (ProgramRun{true, 0, {}}));
  EXPECT_EQ(displays_->monitors(), std::vector<Monitor>{physical_monitor(true)});
  displays_->extend_desktop();
  EXPECT_EQ(displays_->monitors(), std::vector<Monitor>{physical_monitor(true)})
      << "switched off, nothing joins";
}

TEST_F(XrandrDisplaysTest, VirtualModesAreTestedAgainstTheTableAndAppliedInPlace) {
  switch_virtual_display_on();
  const std::vector<DisplayModeInfo> offered = displays_->modes("TESSARIX-1");
  for (const DisplayModeInfo wanted : {DisplayModeInfo{2388, 1668, 60},
                                       {2388, 1668, 30},
                                       {2560, 1600, 60},
                                       {1920, 1080, 60},
                                       {1280, 800, 60},
                                       {2732, 2048, 60},
                                       {1668, 2388, 60},
                                       {1280, 720, 60}}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), wanted), offered.end())
        << wanted.width << "x" << wanted.height << "@" << wanted.refresh;
  }

  struct Case {
    const char* name;
    DisplayModeInfo mode;
    int code;
  };
  for (const Case& test : {Case{"TESSARIX-1", {2388, 1668, 60}, kDisplayChangeSuccessful},
                           Case{"TESSARIX-1", {2388, 1668, 30}, kDisplayChangeSuccessful},
                           Case{"TESSARIX-1", {2388, 1668, 45}, kDisplayChangeBadMode},
                           Case{"TESSARIX-1", {1234, 567, 60}, kDisplayChangeBadMode},
                           Case{"PRIMARY", {1920, 1080, 60}, kDisplayChangeSuccessful},
                           Case{"PRIMARY", {1280, 720, 60}, kDisplayChangeFailed},
                           Case{"HDMI-9", {1920, 1080, 60}, kDisplayChangeBadParam}}) {
    EXPECT_EQ(displays_->change_mode(test.name, test.mode, ModeChange::test), test.code)
        << test.name << " " << test.mode.width << "x" << test.mode.height << "@"
        << test.mode.refresh;
  }
  const Monitor unchanged = virtual_monitor("TESSARIX-1", 1920, 0, 1920, 1080);
  EXPECT_EQ(by_name(displays_->monitors()).at(1), unchanged) << "a test changes nothing";

  EXPECT_EQ(displays_->change_mode("TESSARIX-1", {1234, 567, 60}, ModeChange::apply),
            kDisplayChangeBadMode);
  EXPECT_EQ(by_name(displays_->monitors()).at(1), unchanged);
  EXPECT_EQ(displays_->change_mode("TESSARIX-1", {2388, 1668, 60}, ModeChange::apply),
            kDisplayChangeSuccessful);
  EXPECT_EQ(by_name(displays_->monitors()),
            (std::vector<Monitor>{physical_monitor(true),
                                  virtual_monitor("TESSARIX-1", 1920, 0, 2388, 1668),
                                  virtual_monitor("TESSARIX-2", 3840, 0, 1920, 1080)}));
}

TEST_F(XrandrDisplaysTest, StagedLayoutMovesVirtualMonitorsAndThePrimaryFlag) {
  switch_virtual_display_on();
  EXPECT_EQ(displays_->stage_position("TESSARIX-1", 0, 1080, true), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->stage_position("PRIMARY", 0, 0, false), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->stage_position("HDMI-9", 0, 0, false), kDisplayChangeBadParam);
  EXPECT_EQ(by_name(displays_->monitors()).at(1),
            virtual_monitor("TESSARIX-1", 1920, 0, 1920, 1080))
      << "staged only";
  EXPECT_EQ(displays_->apply_staged_layout(), kDisplayChangeSuccessful);
  const std::vector<Monitor> virtual_primary = {
      physical_monitor(false), virtual_monitor("TESSARIX-1", 0, 1080, 1920, 1080, true),
      virtual_monitor("TESSARIX-2", 3840, 0, 1920, 1080)};
  EXPECT_EQ(by_name(displays_->monitors()), virtual_primary);
  EXPECT_EQ(displays_->apply_staged_layout(), kDisplayChangeSuccessful);
  EXPECT_EQ(by_name(displays_->monitors()), virtual_primary) << "the applied entries are not kept";
  // A monitor that joins now goes right of the rightmost, level with the new primary.
  ASSERT_EQ(displays_->detach("TESSARIX-2"), kDisplayChangeSuccessful);
  displays_->extend_desktop();
  EXPECT_EQ(by_name(displays_->monitors()).at(2),
            virtual_monitor("TESSARIX-2", 1920, 1080, 1920, 1080));

  // A real monitor takes the flag back but stays where the user's settings put it.
  EXPECT_EQ(displays_->stage_position("PRIMARY", 100, 100, true), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->stage_position("TESSARIX-1", 1920, 0, false), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->apply_staged_layout(), kDisplayChangeSuccessful);
  EXPECT_EQ(by_name(displays_->monitors()),
            (std::vector<Monitor>{physical_monitor(true),
                                  virtual_monitor("TESSARIX-1", 1920, 0, 1920, 1080),
                                  virtual_monitor("TESSARIX-2", 1920, 1080, 1920, 1080)}));
}

// A desktop whose monitors are all the server's own: their flag follows the primary output.
TEST_F(XrandrDisplaysTest, OnTheServersOwnMonitorThePrimaryFollowsThePrimaryOutput) {
  remove_client_monitors(setup_display());
  const Monitor whole_screen{"screen", "screen", 0, 0, kScreenWidth, kScreenHeight, true};
  ASSERT_EQ(displays_->monitors(), std::vector<Monitor>{whole_screen});
  switch_virtual_display_on();

  EXPECT_EQ(displays_->stage_position("TESSARIX-2", 0, 1080, true), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->apply_staged_layout(), kDisplayChangeSuccessful);
  Monitor demoted = whole_screen;
  demoted.primary = false;
  EXPECT_EQ(
      by_name(displays_->monitors()),
      (std::vector<Monitor>{virtual_monitor("TESSARIX-1", kScreenWidth, 0, 1920, 1080),
                            virtual_monitor("TESSARIX-2", 0, 1080, 1920, 1080, true), demoted}));

  EXPECT_EQ(displays_->stage_position("screen", 0, 0, true), kDisplayChangeSuccessful);
  EXPECT_EQ(displays_->apply_staged_layout(), kDisplayChangeSuccessful);
  EXPECT_EQ(
      by_name(displays_->monitors()),
      (std::vector<Monitor>{virtual_monitor("TESSARIX-1", kScreenWidth, 0, 1920, 1080),
                            virtual_monitor("TESSARIX-2", 0, 1080, 1920, 1080), whole_screen}));
}

// Polls a controller until it ends; none after the wait limit.
std::optional<ControllerExit> wait_for_exit(ControllerProcess& controller) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto exit = controller.exited()) return exit;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST_F(XrandrDisplaysTest, ControllersReportTheirEndAndOutput) {
  auto finishing = displays_->start_controller(
      {"/bin/sh",
       {"-c", "read line; echo \"out$line\"; echo \"$GREETING\" >&2; exit 3"},
       {{"GREETING", "err"}}});
  ASSERT_TRUE(finishing) << finishing.error();
  EXPECT_EQ(wait_for_exit(**finishing), (ControllerExit{"exit code 3", "out\n", "err\n"}))
      << "standard input is the null device, so read finds nothing";

  auto running = displays_->start_controller({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ((*running)->exited(), std::nullopt);
  (*running)->kill_and_wait();
  EXPECT_EQ((*running)->exited(), (ControllerExit{"signal 9", "", ""}));

  auto relative = displays_->start_controller({"sh", {"-c", "exit 0"}, {}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), kControllerPathNotAbsolute);
  auto missing = displays_->start_controller({"/nonexistent/controller", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());

  // run_controller returns only once the program has ended.
  char directory[] = "/tmp/tessarix-xrandr-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string marker = std::string(directory) + "/ran";
  displays_->run_controller({"/bin/sh", {"-c", "sleep 0.2; touch \"$0\"", marker}, {}});
  struct stat info {};
  EXPECT_EQ(::stat(marker.c_str(), &info), 0);
  ::unlink(marker.c_str());
  ::rmdir(directory);
}

// The factory reads DISPLAY: the private Xvfb gives XRandR; unset, empty or not opening, the
// stand-in without monitors serves.
TEST_F(XrandrDisplaysTest, TheFactoryChoosesXrandrWhereTheDisplayOpens) {
  const char* before = std::getenv("DISPLAY");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    std::optional<std::string> display;
    std::string_view backend;
  };
  for (const Case& test : {Case{display_name(), "xrandr"}, Case{std::nullopt, "standin"},
                           Case{"", "standin"}, Case{":59999", "standin"}}) {
    if (test.display) {
      ::setenv("DISPLAY", test.display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    const std::shared_ptr<Displays> displays = make_displays();
    ASSERT_TRUE(displays);
    EXPECT_EQ(displays->backend_name(), test.backend) << test.display.value_or("(unset)");
    if (test.backend == "standin") {
      EXPECT_TRUE(displays->monitors().empty());
    }
  }
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

// Duplication's search runs over the X screens (the adapters) and their RandR monitors (the
// outputs), named as the displays name them; X then has no device to duplicate with.
TEST_F(XrandrDisplaysTest, DuplicationEnumeratesTheScreensMonitorsAndHasNoDevice) {
  switch_virtual_display_on();
  XrandrDesktopDuplicator duplicator(display_name());
  auto outputs = duplicator.enumerate();
  ASSERT_TRUE(outputs) << outputs.error();
  ASSERT_TRUE((*outputs)->has_adapter(0));
  EXPECT_FALSE((*outputs)->has_adapter(1)) << "the private Xvfb has one screen";
  std::vector<std::string> names;
  for (std::uint32_t output = 0; output < 16; ++output) {
    auto name = (*outputs)->output_name(0, output);
    ASSERT_TRUE(name) << name.error();
    if (!*name) break;
    names.push_back(**name);
  }
  std::vector<std::string> shown;
  for (const Monitor& monitor : displays_->monitors()) shown.push_back(monitor.name);
  EXPECT_EQ(names, shown);
  EXPECT_EQ(names.size(), 3U);
  const auto beyond = (*outputs)->output_name(1, 0);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(*beyond);
  const auto device = (*outputs)->open_device(0);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, DuplicationFailure::Kind::refused);
  EXPECT_EQ(device.error().reason, kNoXDuplicationDevice);
}

TEST(XrandrDuplicationTest, ADisplayThatDoesNotOpenOrGoesAwayEndsTheSearch) {
  const auto unopened = XrandrDesktopDuplicator(":59999").enumerate();
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "no X display could be opened");

  auto xvfb = std::make_unique<PrivateXvfb>();
  if (!xvfb->display()) GTEST_SKIP() << "Xvfb cannot start here";
  auto outputs = XrandrDesktopDuplicator(*xvfb->display()).enumerate();
  ASSERT_TRUE(outputs) << outputs.error();
  xvfb.reset();
  const auto name = (*outputs)->output_name(0, 0);
  ASSERT_TRUE(name);
  EXPECT_FALSE(*name);
  EXPECT_FALSE((*outputs)->has_adapter(0));
}

// The X server going away must not end the program: every later call answers as a desktop
// without monitors.
TEST(XrandrDisplaysLostTest, ADisplayThatGoesAwayLeavesTheProgramRunning) {
  auto xvfb = std::make_unique<PrivateXvfb>();
  if (!xvfb->display()) GTEST_SKIP() << "Xvfb cannot start here";
  auto opened = XrandrDisplays::open(*xvfb->display());
  ASSERT_TRUE(opened) << opened.error();
  auto displays = std::move(*opened);
  ASSERT_FALSE(displays->monitors().empty());
  xvfb.reset();
  EXPECT_TRUE(displays->monitors().empty());
  EXPECT_TRUE(displays->monitors().empty());
  EXPECT_NE(displays->detach("TESSARIX-1"), kDisplayChangeSuccessful);
  EXPECT_FALSE(displays->run_controller_task(ControllerTask::end).ran);
}

TEST(XrandrDisplaysOpenTest, ADisplayThatDoesNotOpenIsAReason) {
  const auto opened = XrandrDisplays::open(":59999");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "X display :59999 could not be opened");
}

}  // namespace
}  // namespace tessarix::platform
