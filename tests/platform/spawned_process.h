// A child process for one test: started with extra environment variables, its first output
// line read (the child's "I am ready"), killed and reaped at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarix::testing_support {

class SpawnedProcess {
 public:
  // None when the program cannot be started or closes its output before a first line.
  static std::optional<SpawnedProcess> start(std::vector<std::string> argv,
                                             std::vector<std::string> extra_environment = {}) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = std::move(extra_environment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
      ::close(pipe_ends[0]);
      return std::nullopt;
    }
    SpawnedProcess process(pid);
    char c = 0;
    while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') process.first_line_ += c;
    ::close(pipe_ends[0]);
    if (process.first_line_.empty()) return std::nullopt;
    return process;
  }

  SpawnedProcess(SpawnedProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), first_line_(std::move(other.first_line_)) {}
  SpawnedProcess& operator=(SpawnedProcess&& other) noexcept {
    if (this == &other) return *this;
    stop();
    pid_ = std::exchange(other.pid_, -1);
    first_line_ = std::move(other.first_line_);
    return *this;
  }
  SpawnedProcess(const SpawnedProcess&) = delete;
  ~SpawnedProcess() { stop(); }

  const std::string& first_line() const { return first_line_; }

 private:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace tessarix::testing_support
