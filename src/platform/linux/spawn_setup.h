// The posix_spawn set-up that the Linux backends share for the programs they start: the child
// leaves the companion's signal handling behind (empty mask, default dispositions for the signals
// the companion handles), inherits no descriptor beyond the standard three, and gets a session or
// a process group of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace tessarix::platform {

class SpawnSetup {
 public:
  enum class Detach {
    own_session,        // outlives the companion's terminal: what the user starts
    own_process_group,  // killed as a whole with kill(-pid): the probes
  };

  explicit SpawnSetup(Detach detach) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigmask(&attributes_, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
      sigaddset(&defaults, signal_number);
    }
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detach == Detach::own_session) {
      flags |= POSIX_SPAWN_SETSID;
    } else {
      ::posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attributes_, flags);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  // Standard input and standard error on the null device, standard output into `output_fd`.
  // Before close_the_rest().
  void capture_output_into(int output_fd) {
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Closes every descriptor above the standard three in the child.
  void close_the_rest() { ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

}  // namespace tessarix::platform
