// The start of every input worker thread: the highest scheduling priority the process may take
// for the calling thread and timed waits without added slack, so the 4 ms trackpad clock stays
// regular under load. A refusal (an unprivileged process cannot raise its priority) is ignored.
#pragma once

namespace tessarix::trackpad {

void raise_worker_priority();

}  // namespace tessarix::trackpad
