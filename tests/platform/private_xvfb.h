// One private Xvfb for a test program: on a display it picks itself (-displayfd), with -noreset
// (Xvfb would otherwise forget pointer positions and monitors when its last client leaves),
// stopped when the object goes, and killed by the system when the test program ends without
// stopping it (a crash, the runner's time limit). Its display is none when Xvfb could not start.
// It listens on its network namespace's abstract socket alone: a display picked with -displayfd
// takes no lock file, so another namespace's server may have the same number, and the two would
// replace and remove each other's /tmp/.X11-unix/X<n> in the /tmp they share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tessarix::testing_support {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

class PrivateXvfb {
 public:
  PrivateXvfb(int width, int height, std::chrono::seconds wait_limit = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {kXvfb,       "-displayfd", fd_text,     "-screen",
                                          "0",         geometry,     "-nolisten", "tcp",
                                          "-nolisten", "unix",       "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn cannot ask for the parent's death signal: fork, and between fork and exec
    // only calls that are safe in the child of a program with threads.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the test program ended before the line above
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execve(kXvfb, argv.data(), environ);
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[32];
      const auto got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (const auto end = number.find('\n'); end != std::string::npos) {
      display_ = ":" + number.substr(0, end);
    }
  }
  ~PrivateXvfb() { stop(); }
  // Ends the server now, as a display that goes away.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::optional<std::string> display_;
};

}  // namespace tessarix::testing_support
