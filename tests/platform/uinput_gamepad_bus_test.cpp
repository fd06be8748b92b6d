// The uinput pad's events for a report, and the bus where the device cannot be opened (the reason
// and what mends it). No test here creates a device: this machine has no /dev/uinput.
#include "platform/linux/uinput_gamepad_bus.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace tessarix::platform {
namespace {

constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

TEST(UinputEvents, AReportBecomesTheEventsThatChangedAndOneSync) {
  struct Case {
    const char* name;
    ControllerReport before;
    ControllerReport after;
    std::vector<UinputEvent> events;
  };
  const ControllerReport neutral{};
  const std::vector<Case> cases = {
      {"nothing changed", neutral, neutral, {}},
      {"a, left bumper and d-pad left",
       neutral,
       {.buttons = 0x1104},
       {{EV_KEY, BTN_A, 1}, {EV_KEY, BTN_TL, 1}, {EV_ABS, ABS_HAT0X, -1}, kSync}},
      {"released", {.buttons = 0x1000}, neutral, {{EV_KEY, BTN_A, 0}, kSync}},
      {"every other button",
       neutral,
       {.buttons = 0x2000 | 0x4000 | 0x8000 | 0x0200 | 0x0020 | 0x0010 | 0x0400 | 0x0040 | 0x0080},
       {{EV_KEY, BTN_B, 1},
        {EV_KEY, BTN_X, 1},
        {EV_KEY, BTN_Y, 1},
        {EV_KEY, BTN_TR, 1},
        {EV_KEY, BTN_SELECT, 1},
        {EV_KEY, BTN_START, 1},
        {EV_KEY, BTN_MODE, 1},
        {EV_KEY, BTN_THUMBL, 1},
        {EV_KEY, BTN_THUMBR, 1},
        kSync}},
      {"d-pad up and right; opposite directions cancel",
       neutral,
       {.buttons = 0x0001 | 0x0008 | 0x0004},
       {{EV_ABS, ABS_HAT0Y, -1}, kSync}},
      {"d-pad down", neutral, {.buttons = 0x0002}, {{EV_ABS, ABS_HAT0Y, 1}, kSync}},
      {"sticks: X as it is, Y turned over as xpad does",
       neutral,
       {.left_x = -32768, .left_y = 32767, .right_x = 16384, .right_y = -32768},
       {{EV_ABS, ABS_X, -32768},
        {EV_ABS, ABS_Y, -32768},
        {EV_ABS, ABS_RX, 16384},
        {EV_ABS, ABS_RY, 32767},
        kSync}},
      {"triggers",
       neutral,
       {.left_trigger = 128, .right_trigger = 255},
       {{EV_ABS, ABS_Z, 128}, {EV_ABS, ABS_RZ, 255}, kSync}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uinput_events_between(c.before, c.after), c.events) << c.name;
  }
}

TEST(UinputBus, ADeviceThatCannotBeOpenedGivesTheReasonAndItsMend) {
  testing_support::TempFolder folder{"uinput"};
  const std::string access =
      "give your user write access with the udev rule KERNEL==\"uinput\", GROUP=\"input\", "
      "MODE=\"0660\", OPTIONS+=\"static_node=uinput\" and the group input (sudo usermod -aG "
      "input $USER, then log in again)";
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const std::string missing = (folder.path() / "uinput").string();
  // A folder stands for a node that is there but refuses this user: root opens any file.
  const std::string refusing = folder.path().string();
  const std::vector<Case> cases = {
      {"no node: the module is not loaded", missing,
       "cannot open " + missing +
           " for writing: No such file or directory; load the uinput module (sudo modprobe "
           "uinput) and " +
           access},
      {"a node that does not open", refusing,
       "cannot open " + refusing + " for writing: Is a directory; " + access},
  };
  for (const Case& c : cases) {
    UinputGamepadBus bus(c.path);
    EXPECT_EQ(bus.description(), "uinput: a virtual Xbox 360 pad through " + c.path) << c.name;
    const auto connection = bus.connect();
    ASSERT_FALSE(connection) << c.name;
    EXPECT_EQ(connection.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tessarix::platform
