// The shared time-stamp text: a UTC instant as "YYYY-MM-DDTHH:MM:SS.mmmZ", every number
// zero-padded (24 characters), used by pairedAt, lastSeenAt, expiresAt and updatedAt.
#pragma once

#include <chrono>
#include <string>

namespace tessarix::state {

std::string timestamp_text(std::chrono::system_clock::time_point instant);

}  // namespace tessarix::state
