// Reading "gamepad.state" messages and scaling them into Xbox 360 reports.
#include "gamepad/controller_state.h"

#include <gtest/gtest.h>

#include <string>

#include "records/json_reader.h"

namespace tessarix::gamepad {
namespace {

records::JsonObject message_of(const std::string& text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value && value->as_object()) << text;
  return *value->as_object();
}

// A full state with every axis at rest, with `extra` members put over it.
std::string state_text(const std::string& extra) {
  return R"({"type":"gamepad.state","leftX":0,"leftY":0,"rightX":0,"rightY":0,)"
         R"("leftTrigger":0,"rightTrigger":0)" +
         (extra.empty() ? std::string() : "," + extra) + "}";
}

TEST(ControllerState, ReadsButtonsIntoTheButtonWordAndKeepsShareApart) {
  auto state = read_controller_state(
      message_of(state_text(R"("buttons":["a","dpad_left","left_bumper","reserved"],"seq":9)")));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->buttons, 0x1104);
  EXPECT_TRUE(state->share);
  EXPECT_EQ(state->seq, 9u);
}

TEST(ControllerState, SequenceCountsOnlyAsANonNegativeInteger) {
  for (const auto* seq : {R"("seq":-1)", R"("seq":1.5)", R"("seq":"3")", R"("seq":null)"}) {
    auto state =
        read_controller_state(message_of(state_text(std::string(R"("buttons":[],)") + seq)));
    ASSERT_TRUE(state) << seq;
    EXPECT_FALSE(state->seq) << seq;
  }
}

struct RefusedCase {
  std::string members;
  std::string error;
};

TEST(ControllerState, RefusesWithTheFirstFailureInCheckOrder) {
  const RefusedCase cases[] = {
      {R"("leftX":5)", "controller state is missing buttons"},
      {R"("buttons":"a")", "controller state is missing buttons"},
      {R"("buttons":["a","z"])", "controller state contains an unknown button"},
      {R"("buttons":[1])", "controller state contains an unknown button"},
      {R"("buttons":["A"])", "controller state contains an unknown button"},
  };
  for (const auto& c : cases) {
    auto state = read_controller_state(message_of(state_text(c.members)));
    ASSERT_FALSE(state) << c.members;
    EXPECT_EQ(state.error(), c.error) << c.members;
  }

  const RefusedCase axis_cases[] = {
      {R"({"buttons":[],"leftX":0,"leftY":0,"rightX":0,"leftTrigger":0,"rightTrigger":0})",
       "controller state is missing rightY"},
      {R"({"buttons":[],"leftX":"0","leftY":0,"rightX":0,"rightY":0,"leftTrigger":0,)"
       R"("rightTrigger":0})",
       "controller state is missing leftX"},
      {R"({"buttons":[],"leftX":0,"leftY":0,"rightX":0,"rightY":0,"leftTrigger":-0.1,)"
       R"("rightTrigger":0})",
       "controller leftTrigger is outside its valid range"},
      {R"({"buttons":[],"leftX":0,"leftY":1.5,"rightX":0,"rightY":0,"leftTrigger":0,)"
       R"("rightTrigger":0})",
       "controller leftY is outside its valid range"},
      {R"({"buttons":[],"leftX":0,"leftY":0,"rightX":1e300,"rightY":0,"leftTrigger":0,)"
       R"("rightTrigger":0})",
       "controller rightX is outside its valid range"},
      // An axis before a missing one is judged first.
      {R"({"buttons":[],"leftX":-2,"leftY":0,"rightX":0,"rightY":0,"leftTrigger":0})",
       "controller leftX is outside its valid range"},
  };
  for (const auto& c : axis_cases) {
    auto state = read_controller_state(message_of(c.members));
    ASSERT_FALSE(state) << c.members;
    EXPECT_EQ(state.error(), c.error) << c.members;
  }
}

TEST(ControllerReport, ScalesSticksAndTriggersRoundingHalvesAwayFromZero) {
  struct Case {
    float stick;
    std::int16_t expected_stick;
    float trigger;
    std::uint8_t expected_trigger;
  };
  const Case cases[] = {
      {-1.0f, -32768, 0.0f, 0},   {1.0f, 32767, 1.0f, 255}, {0.5f, 16384, 0.5f, 128},
      {-0.5f, -16384, 0.25f, 64}, {0.0f, 0, 0.002f, 1},     {-0.00001f, 0, 0.001f, 0},
  };
  for (const auto& c : cases) {
    ControllerState state;
    state.left_x = c.stick;
    state.right_y = c.stick;
    state.left_trigger = c.trigger;
    const auto report = controller_report_of(state);
    EXPECT_EQ(report.left_x, c.expected_stick) << c.stick;
    EXPECT_EQ(report.right_y, c.expected_stick) << c.stick;
    EXPECT_EQ(report.left_y, 0);
    EXPECT_EQ(report.left_trigger, c.expected_trigger) << c.trigger;
    EXPECT_EQ(report.right_trigger, 0);
  }
}

}  // namespace
}  // namespace tessarix::gamepad
