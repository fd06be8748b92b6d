// The posix_spawn set-up that the Linux backends share for the programs they start: the child
// leaves the companion's signal handling behind (empty mask, default dispositions for the signals
// the companion handles), inherits no descriptor beyond the standard three, and gets a session or
// a process group of its own; and the environment and argument vectors a description becomes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

extern char** environ;

namespace tessarix::platform {

// The child's environment: the program's own with the description's entries set over it.
inline std::vector<std::string> child_environment(const ProcessDescription& process) {
  std::map<std::string, std::string, std::less<>> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    entries.insert_or_assign(std::string(text.substr(0, equals)),
                             std::string(text.substr(equals + 1)));
  }
  for (const auto& [name, value] : process.environment) entries.insert_or_assign(name, value);
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& [name, value] : entries) texts.push_back(name + '=' + value);
  return texts;
}

// The program followed by its arguments, argv[0] being the program as given.
inline std::vector<std::string> child_arguments(const ProcessDescription& process) {
  std::vector<std::string> arguments;
  arguments.reserve(process.arguments.size() + 1);
  arguments.push_back(process.program);
  arguments.insert(arguments.end(), process.arguments.begin(), process.arguments.end());
  return arguments;
}

// The null-terminated vector posix_spawn reads; valid while `texts` lives unchanged.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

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
  // Standard input on the null device, standard output into `output_fd` and standard error into
  // `error_fd`. Before close_the_rest().
  void capture_output_and_errors_into(int output_fd, int error_fd) {
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO);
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
