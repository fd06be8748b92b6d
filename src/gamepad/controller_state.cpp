// Reading a controller state and scaling it into a report.
#include "gamepad/controller_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tessarix::gamepad {
namespace {

struct ButtonBit {
  std::string_view name;
  std::uint16_t bit;
};

constexpr std::array kButtonBits = {
    ButtonBit{"dpad_up", 0x0001},     ButtonBit{"dpad_down", 0x0002},
    ButtonBit{"dpad_left", 0x0004},   ButtonBit{"dpad_right", 0x0008},
    ButtonBit{"start", 0x0010},       ButtonBit{"back", 0x0020},
    ButtonBit{"left_stick", 0x0040},  ButtonBit{"right_stick", 0x0080},
    ButtonBit{"left_bumper", 0x0100}, ButtonBit{"right_bumper", 0x0200},
    ButtonBit{"guide", 0x0400},       ButtonBit{"a", 0x1000},
    ButtonBit{"b", 0x2000},           ButtonBit{"x", 0x4000},
    ButtonBit{"y", 0x8000},           ButtonBit{kShareButton, 0},
};

struct Axis {
  std::string_view key;
  float ControllerState::*member;
  float low;
};

constexpr std::array kAxes = {
    Axis{"leftX", &ControllerState::left_x, -1.0f},
    Axis{"leftY", &ControllerState::left_y, -1.0f},
    Axis{"rightX", &ControllerState::right_x, -1.0f},
    Axis{"rightY", &ControllerState::right_y, -1.0f},
    Axis{"leftTrigger", &ControllerState::left_trigger, 0.0f},
    Axis{"rightTrigger", &ControllerState::right_trigger, 0.0f},
};

std::optional<double> number_of(const records::JsonValue& value) {
  if (const auto* f = value.as_f64()) return *f;
  if (const auto* u = value.as_u64()) return static_cast<double>(*u);
  if (const auto* i = value.as_i64()) return static_cast<double>(*i);
  return std::nullopt;
}

std::uint8_t trigger_byte(float value) {
  const double scaled = std::round(std::clamp(static_cast<double>(value), 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

std::int16_t stick_value(float value) {
  const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  const double scaled = std::round(clamped * (clamped < 0 ? 32768.0 : 32767.0));
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

std::optional<std::uint16_t> controller_button_bit(std::string_view name) {
  for (const auto& entry : kButtonBits) {
    if (entry.name == name) return entry.bit;
  }
  return std::nullopt;
}

std::expected<ControllerState, std::string> read_controller_state(
    const records::JsonObject& message) {
  ControllerState state;
  const records::JsonValue* buttons = message.find("buttons");
  const records::JsonArray* names = buttons != nullptr ? buttons->as_array() : nullptr;
  if (names == nullptr) return std::unexpected(std::string(kStateMissingButtons));
  for (const auto& entry : *names) {
    const std::string* name = entry.as_text();
    const auto bit = name != nullptr ? controller_button_bit(*name) : std::nullopt;
    if (!bit) return std::unexpected(std::string(kStateUnknownButton));
    state.buttons |= *bit;
    if (*name == kShareButton) state.share = true;
  }

  if (const records::JsonValue* seq = message.find("seq")) {
    if (const auto* value = seq->as_u64()) state.seq = *value;
  }

  for (const auto& axis : kAxes) {
    const records::JsonValue* value = message.find(axis.key);
    const auto number = value != nullptr ? number_of(*value) : std::nullopt;
    if (!number) return std::unexpected(std::string(kStateMissingPrefix) + std::string(axis.key));
    // Judged as the 32-bit float it is stored as; a double beyond the float range is refused
    // before the conversion, which would not be defined for it.
    const bool representable =
        std::isfinite(*number) && std::abs(*number) <= std::numeric_limits<float>::max();
    const float stored = representable ? static_cast<float>(*number) : 0.0f;
    if (!representable || stored < axis.low || stored > 1.0f) {
      return std::unexpected("controller " + std::string(axis.key) +
                             std::string(kOutsideRangeSuffix));
    }
    state.*axis.member = stored;
  }
  return state;
}

platform::ControllerReport controller_report_of(const ControllerState& state) {
  return {
      .buttons = state.buttons,
      .left_trigger = trigger_byte(state.left_trigger),
      .right_trigger = trigger_byte(state.right_trigger),
      .left_x = stick_value(state.left_x),
      .left_y = stick_value(state.left_y),
      .right_x = stick_value(state.right_x),
      .right_y = stick_value(state.right_y),
  };
}

}  // namespace tessarix::gamepad
