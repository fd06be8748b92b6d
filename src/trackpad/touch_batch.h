// The "touch.input" reader: a message becomes one scroll or a list of contacts for the sender's
// second-screen session. It refuses nothing: missing or mistyped keys take defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json_value.h"

namespace tessarix::trackpad {

struct TouchScroll {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const TouchScroll&, const TouchScroll&) = default;
};

struct TouchContact {
  std::string phase;
  double x = 0;
  double y = 0;
  double pressure = 1.0;
  std::optional<std::string> button;
  std::optional<std::uint64_t> seq;
  friend bool operator==(const TouchContact&, const TouchContact&) = default;
};

// A scroll, or the contacts to send in order (possibly none).
using TouchInput = std::variant<TouchScroll, std::vector<TouchContact>>;

TouchInput read_touch_input_batch(const records::JsonObject& message);

}  // namespace tessarix::trackpad
