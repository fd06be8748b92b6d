// The small rules of text and numbers the second screen and its video share: ASCII case folding
// (the words of modes, settings and adapter names), trimming ASCII white space (tokens and what
// a controller printed), and 32-bit desktop coordinates that saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/ascii_text.h"
#include "runtime/saturating.h"

namespace tessarix::second_screen {

std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);
using runtime::trim_ascii_space;

using runtime::saturating_add;
using runtime::saturating_round;

}  // namespace tessarix::second_screen
