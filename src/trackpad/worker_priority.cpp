// Raising the calling thread's priority on Linux: a lower nice value and the finest timer slack
// for this thread alone.
#include "trackpad/worker_priority.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessarix::trackpad {

void raise_worker_priority() {
  // Linux applies PRIO_PROCESS with a thread id to that thread only; without the privilege to
  // lower the nice value the call fails and the thread keeps the priority it inherited.
  const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, thread_id, -10);
  // Timers already have sub-millisecond resolution here; what delays a timed wait is the timer
  // slack the kernel may add to it (50 us by default), which any thread may shrink for itself.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace tessarix::trackpad
