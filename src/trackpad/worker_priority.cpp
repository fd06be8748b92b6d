// Raising the calling thread's priority on Linux: a lower nice value for this thread alone.
#include "trackpad/worker_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessarix::trackpad {

void raise_worker_priority() {
  // Linux applies PRIO_PROCESS with a thread id to that thread only. Timers already have
  // sub-millisecond resolution here, so there is no timer resolution to raise.
  const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, thread_id, -10);
}

}  // namespace tessarix::trackpad
