// The shared time-stamp text: a UTC instant as "YYYY-MM-DDTHH:MM:SS.mmmZ", every number
// zero-padded (24 characters), used by pairedAt, lastSeenAt, expiresAt and updatedAt.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/clock.h"

namespace tessarix::state {

// Now plus `seconds_to_add`. A clock before 1970 counts as 1970; an instant past the year 9999
// is written as the epoch. Never fails.
std::string timestamp_text(const runtime::Clock& clock, std::uint64_t seconds_to_add = 0);

}  // namespace tessarix::state
