// One "gamepad.state" message read into a controller state (the named buttons as the Xbox 360
// button word, the Share button apart, the optional sequence number and the six axes) and that
// state scaled into the report the bus is sent. Pure: no locks, no driver.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gamepad_bus.h"
#include "records/json_value.h"

namespace tessarix::gamepad {

inline constexpr std::string_view kStateMissingButtons = "controller state is missing buttons";
inline constexpr std::string_view kStateUnknownButton =
    "controller state contains an unknown button";
inline constexpr std::string_view kStateMissingPrefix = "controller state is missing ";
// Between "controller " and this goes the axis key.
inline constexpr std::string_view kOutsideRangeSuffix = " is outside its valid range";

// The Share button: no Xbox 360 bit, a screenshot instead.
inline constexpr std::string_view kShareButton = "reserved";

struct ControllerState {
  std::uint16_t buttons = 0;  // the OR of the named buttons' bits
  bool share = false;         // "reserved" was among the buttons
  std::optional<std::uint64_t> seq;
  float left_x = 0;
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  float left_trigger = 0;
  float right_trigger = 0;
  std::string token;  // the sending device
  friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

// The bit of a button name; none for a name outside the table, 0 for the Share button.
std::optional<std::uint16_t> controller_button_bit(std::string_view name);

// Checks in the order buttons, seq, then leftX, leftY, rightX, rightY, leftTrigger, rightTrigger;
// the first failure is the answer. The token is left empty.
std::expected<ControllerState, std::string> read_controller_state(
    const records::JsonObject& message);

// Triggers to 0..255, sticks to -32768..32767 (negative values scaled by 32768, others by 32767),
// rounded half away from zero; out-of-range values are clamped first.
platform::ControllerReport controller_report_of(const ControllerState& state);

}  // namespace tessarix::gamepad
