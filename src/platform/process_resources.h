// The process's own share of the system: how many descriptors it may hold open, and the
// allocator's free memory that it can hand back. Which limits the server draws from them is
// decided above this layer.
#pragma once

#include <cstdint>

namespace tessarix::platform {

// Raises the soft limit of open descriptors to the hard limit (a long-running server that holds
// one descriptor per connection needs more than the usual 1,024) and settles the allocator for
// bursts of large buffers. Call once at start, before other threads run. Answers the descriptor
// limit now in force.
std::uint64_t prepare_process_resources();

// The soft limit of open descriptors in force now.
std::uint64_t open_descriptor_limit();

// Hands the allocator's free pages back to the system, in every arena. It walks the whole heap:
// a job for the blocking pool, not for a thread that serves connections.
void give_back_free_memory();

}  // namespace tessarix::platform
